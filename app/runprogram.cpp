#include "app/runprogram.h"

#include "app/mainbody.h"
#include "kit/runprogram.h"

namespace app {

uint16_t RunProgram(const std::vector<std::string>& args, int& exitCode) {
  exitCode = 0;
  if (args.empty() || args[0].empty()) return 2;
  const uint16_t result = kit::RunProgram(args[0], args, exitCode);
  RedrawMainWindow();
  return result;
}

}  // namespace app
