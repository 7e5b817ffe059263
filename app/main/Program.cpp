#include "app/main/Program.h"

namespace kv::shell {

ProgramState& Program() {
  static ProgramState state;
  return state;
}

InstanceLock& Lock() {
  static InstanceLock lock;
  return lock;
}

}  // namespace kv::shell
