// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What assistive technology (through Qt's accessibility layer, and so AT-SPI) sees of our own
// controls beyond what Qt gives: a static text is named by its text and described by the
// dialog's word for its colour. The list views are Qt's item views, read as Qt's tables.
// UI thread only.
#include "platform/qt/AccessibleEvents.h"

// Installs the factory for StaticControl once per process. The dialog calls it before it
// makes its controls.
void InstallControlsAccessibility();
