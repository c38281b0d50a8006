#pragma once
// The prominent look of a sheet's default button: filled with the accent colour, its title in
// the accent's text colour, a little lighter under the pointer and darker while pressed; a
// plain grey when disabled. Main thread only.
class QPushButton;

// Gives `button` the prominent look, from the accent of its palette now.
void makeProminent(QPushButton* button);
