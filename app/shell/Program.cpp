/*
 * Keeps one shared program state, constructed on the first call.
 */
#include "app/shell/Program.h"

namespace kv::shell {

ProgramState& Program() {
  static ProgramState state;
  return state;
}

}  // namespace kv::shell
