/*
 * Derives the names of the modern artwork and points film controls at either artwork set.
 */
#include "LabelSkin.h"

#include "FilmControl.h"

std::string modernName(const char* name) {
  if (!name) return {};
  const std::string s = name;
  const size_t at = s.rfind(".png");
  // Cuts at the last ".png", so anything after it is dropped: "a.png" gives "a_modern.png".
  return at == std::string::npos ? s : s.substr(0, at) + "_modern.png";
}

void applyFilmSkin(tqui::FilmControl& control, bool modern) {
  const SkinRow& row = control.skinRow();
  // Made once, so the holders can point into them for the control's life.
  if (control.modernNames.empty()) control.modernNames = {modernName(row.bitmap), modernName(row.animBitmap)};
  const int frames = row.frames < 2 ? 1 : row.frames;
  const int animFrames = row.animFrames < 2 ? 1 : row.animFrames;
  control.stripBitmap.repoint(modern ? control.modernNames[0].c_str() : row.bitmap, frames);
  // A row without an in-between strip passes a null name in both styles, so that holder never
  // loads anything.
  control.animStripBitmap.repoint(modern && row.animBitmap ? control.modernNames[1].c_str() : row.animBitmap,
                                  animFrames);
  control.SetDirty(false);
}
