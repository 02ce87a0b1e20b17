/*
 * Runs a program through the kit and redraws the main window afterwards, whatever the result; an
 * empty path returns 2 without any redraw.
 */
#include "app/runprogram.h"

#include "app/mainbody.h"
#include "kit/runprogram.h"

uint16_t RunProgram(const std::vector<std::string>& args, uint16_t option1, uint16_t option2,
                    uint16_t option3, const std::string& swapFile, int& exitCode) {
  (void)option1;
  (void)option2;
  (void)option3;
  (void)swapFile;
  exitCode = 0;
  if (args.empty() || args[0].empty()) return 2;
  const uint16_t result = kit::RunProgram(args[0], args, exitCode);
  RedrawMainWindow();
  return result;
}
