#pragma once

#include "app/corvane.h"

namespace app {

// The program's start: regenerates "build/data.txt", fixes the start directory, writes the assets
// on a first start and runs the application until its main window is closed. Returns the exit
// status; errors outside the guarded construction escape to the caller (status 1).
int start_program(Environment environment);

}  // namespace app
