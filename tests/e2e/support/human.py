"""The human form of the tool's output as the suites expect it: the lines it
prints in one language, with or without colour, built from support/texts.py.

    RED, GREEN, YELLOW, CYAN      the colour codes the tool paints with
    Human(lang="en", colour=False)
        paint(text, code)         `text` in colour `code` when colour is on
        banner()                  the first line
        line(key, code=None, suffix="")
                                  one message, painted when `code` is given
        step(key, ok=True)        a step and its " OK" or " FAILED" marker
        ask(key, *values)         a question as it waits for the answer
        registered()              the registration and key steps, both OK
        ready(machine)            the line that says the machine is ready
        end()                     the blank line and the closing text
        success(machine, overwrite=False)
                                  everything after the banner of a registration
                                  that succeeds (replacing a configuration)
        machine_question()        the machine-name question as this host's
                                  name makes it
"""

import re
import socket

from .texts import TEXTS

RED, GREEN, YELLOW, CYAN = 31, 32, 33, 36

_ACCENTED = "àèìòùÀÈÌÒÙáéíóúýÁÉÍÓÚÝâêîôûÂÊÎÔÛãñõÃÑÕäëïöüÿÄËÏÖÜŸçÇßØøÅåÆæœ"
# The machine names the tool accepts; a host name outside them is not offered.
_MACHINE_RULE = re.compile("[A-Za-z0-9%s][-A-Za-z0-9_. #%s]{0,43}[A-Za-z0-9%s]"
                           % ((_ACCENTED,) * 3))


class Human:
    """The bytes the human form prints, in one language, with or without colour."""

    def __init__(self, lang="en", colour=False):
        self.t = TEXTS[lang]
        self.colour = colour

    def paint(self, text, code):
        return "\033[%dm%s\033[0m" % (code, text) if self.colour else text

    def banner(self):
        return self.t["banner"] + "\n"

    def line(self, key, code=None, suffix=""):
        text = self.t[key] + suffix
        return (self.paint(text, code) if code else text) + "\n"

    def step(self, key, ok=True):
        marker = (self.paint(" " + self.t["ok"], GREEN) if ok
                  else self.paint(" " + self.t["failed"], RED))
        return self.t[key] + marker + "\n"

    def ask(self, key, *values):
        return (self.t[key] % values if values else self.t[key]) + " "

    def registered(self):
        return self.step("registration") + self.step("keys")

    def ready(self, machine):
        return self.paint(self.t["success"] % machine, GREEN) + "\n"

    def end(self):
        return "\n" + self.t["end"] + "\n"

    def success(self, machine, overwrite=False):
        return ((self.line("overwriting", CYAN) if overwrite else "")
                + self.registered() + self.ready(machine) + self.end())

    def machine_question(self):
        name = socket.gethostname().strip()
        if _MACHINE_RULE.fullmatch(name):
            return self.ask("ask_machine_default", name)
        return self.ask("ask_machine")
