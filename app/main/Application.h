// What the program sets on its QApplication before any window exists: its
// name, its desktop entry (kelva25.desktop) and its window icon; and that a
// write past the file size limit is an error (SIGXFSZ ignored), not a death. main() and the tests call the
// same routine, so that the tests' windows are the program's.
#pragma once

namespace kv::shell {

void SetUpApplication();

}  // namespace kv::shell
