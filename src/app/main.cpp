// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorApp.h"

// Hands the command line to VennorMain and returns its result as the exit code.
int main(int argc, char** argv) { return VennorMain(argc, argv); }
