// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-probe: the real program (VennorMain, unchanged) with the bench's hooks installed as
// the application object is made: the time of the first paint, or a close after a delay.
#include <QCoreApplication>

#include "ProbeCommon.h"
#include "app/VennorApp.h"

static void InstallProbe() { probe::InstallFromEnvironment(); }
Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

int main(int argc, char** argv) { return VennorMain(argc, argv); }
