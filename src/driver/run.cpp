#include "driver/run.h"

#include <variant>

#include "driver/config_steps.h"
#include "driver/front.h"
#include "driver/sequence.h"
#include "globals/globals.h"
#include "localize/language.h"
#include "output/output_text.h"

namespace elvano::driver {

int Run(const std::vector<std::string>& arguments) {
  output::DecideColour();
  globals::InitDataDir();
  const std::string language = localize::GetLanguage();
  FrontOutcome front = RunFront(arguments, language, SystemSources());
  if (const int* exit_code = std::get_if<int>(&front)) return *exit_code;
  RunContext& run = std::get<RunContext>(front);
  SequenceHooks hooks;
  if (!run.config_path.empty()) {
    hooks.load_config = LoadConfigStep;
    hooks.upload_config = [send = hooks.send](RunContext& context, const std::string& login,
                                              const std::string& token) {
      return ApplyConfigStep(context, login, token, send);
    };
  }
  return RunSequence(run, hooks);
}

}  // namespace elvano::driver
