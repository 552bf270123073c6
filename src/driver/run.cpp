#include "driver/run.h"

#include <variant>

#include "driver/front.h"
#include "driver/sequence.h"
#include "globals/globals.h"
#include "localize/language.h"
#include "output/output_text.h"

namespace elvano::driver {

ExitStatus Run(const std::vector<std::string>& arguments) {
  output::DecideColor();
  globals::InitDataDir();
  const std::string language = localize::GetLanguage();
  FrontOutcome front = RunFront(arguments, language, SystemSources());
  if (const ExitStatus* ended = std::get_if<ExitStatus>(&front)) return *ended;
  return RunSequence(std::get<RunContext>(front), SequenceHooks{});
}

}  // namespace elvano::driver
