#pragma once
// The two label styles of the panel artwork: the modern artwork of a bitmap
// carries "_modern" before its extension.
#include <string>

namespace tqui {
class FilmControl;
}

// "knob_l_bass_gain.png" -> "knob_l_bass_gain_modern.png"; a name without
// ".png" stays as it is, and no name gives "".
std::string modernName(const char* name);

// Points a film control's strips at the modern or the normal artwork and
// marks it for redraw, without sending a value.
void applyFilmSkin(tqui::FilmControl& control, bool modern);
