#pragma once
// Accessibility of the timeline content: every clip bar is one element (a virtual child of the
// content widget) with the bar's label, its value ("Selected" or empty), the button role and
// one action, "Select", which acts like a click. Main thread only.
#include <QAccessibleWidget>

class TimelineContent;

namespace TimelineAccessibility {
// Installs the factory that gives TimelineContent its interface. Safe to call repeatedly.
void install();
} // namespace TimelineAccessibility
