#include "driver/run.h"

#include <variant>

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
  return RunSequence(std::get<RunContext>(front), SequenceHooks{});
}

}  // namespace elvano::driver
