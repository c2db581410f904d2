/*
 * Shows one skin row as a filmstrip knob, lever, lamp or strip that steps an integer position from
 * 0 to frames - 1. The position comes from the value hooks when they are set (then only 0 or 1),
 * or otherwise from the control's normalised value. setPosition is the one path by which mouse,
 * wheel and double-click change it. Draw shows shownPos rather than the position, and IsDirty
 * moves shownPos toward it each frame, so fractional values cross-fade or play in-between
 * animation frames. A right-click opens a popup built and answered by the menu hooks.
 */
#include "FilmControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "IGraphics.h"

using namespace iplug::igraphics;

namespace tqui {

FilmControl::FilmControl(const SkinRow& skinRow, float dy)
    : IControl(skinRow.drawRect.toIRECT(dy), skinRow.param),
      stripBitmap(skinRow.bitmap, skinRow.frames < 2 ? 1 : skinRow.frames),
      animStripBitmap(skinRow.animBitmap, skinRow.animFrames < 2 ? 1 : skinRow.animFrames),
      row(skinRow),
      animBounds(skinRow.animRect.toIRECT(dy)) {
  row.centre.y += dy;
  SetTargetRECT(skinRow.hitRect.toIRECT(dy));
}

FilmControl& FilmControl::setValueHooks(ValueGetter getter, ValueSetter setter) {
  valueGetter = std::move(getter);
  valueSetter = std::move(setter);
  return *this;
}

FilmControl& FilmControl::setMenuHooks(MenuBuilder builder, MenuHandler handler) {
  menuBuilder = std::move(builder);
  menuHandler = std::move(handler);
  return *this;
}

int64_t FilmControl::now() const {
  if (GetUI()) return GetUI()->NowNanos();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int FilmControl::currentPosition() const {
  if (valueGetter) return valueGetter() ? 1 : 0;
  return safeIndex(GetValue(0) * (row.frames - 1), row.frames);
}

void FilmControl::setPosition(int k) {
  // Clamps to the strip, so stepping to 5 on four frames gives 3; asking for the current position
  // does nothing.
  k = std::clamp(k, 0, std::max(0, row.frames - 1));
  if (k == currentPosition()) return;
  if (valueSetter) {
    valueSetter(k == 1);
    // SetDirty(false) only redraws, because the setter already holds the value; the true below
    // also acts on the new value.
    SetDirty(false, kNoValIdx);
  } else {
    // Position k maps to k / (frames - 1), e.g. 2 of 5 frames is 0.5.
    SetValue(static_cast<double>(k) / (row.frames - 1), 0);
    SetDirty(true, kNoValIdx);
  }
}

void FilmControl::setShownPosition(double s) {
  if (std::isfinite(s)) shownPos = std::clamp(s, 0.0, static_cast<double>(std::max(0, row.frames - 1)));
}

void FilmControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // Another button pressed while this control is held changes nothing: the press under way goes on.
  if (held) return;
  held = true;
  dragAccum = 0.f;
  dragStepped = false;
  clickPending = false;
  // This comes before the disabled check, so the menu opens even on a disabled control.
  if (menuBuilder && mod.R) {
    openMenu(x, y);
    return;
  }
  if (IsDisabled()) return;
  int p = currentPosition();
  if (row.kind == kKnob) return;
  if (row.kind != kLever) {
    setPosition(p == 0 ? 1 : 0);
    return;
  }
  const bool three = isThreePositionLever();
  const float cx = row.centre.x, dy = y - row.centre.y;
  // A press more than 15 px out on the lever's side (3 right, 1 left) selects 1. Otherwise, more
  // than 16 px above the centre selects the top (2 on three-position levers, else 0) and more than
  // 16 px below selects the bottom. The middle band waits for the release or a drag.
  if ((row.leverSide == 3 && x > cx + 15.f) || (row.leverSide == 1 && x < cx - 15.f)) {
    setPosition(1);
  } else if (dy < -16.f) {
    setPosition(three ? 2 : 0);
  } else if (dy > 16.f) {
    setPosition(three ? 0 : 1);
  } else {
    clickPending = true;
  }
}

void FilmControl::OnMouseUp(float, float, const IMouseMod&) {
  held = false;
  // A centre press that never became a drag step counts as a click: three-position levers cycle 0,
  // 1, 2, 0, and the others toggle.
  if (clickPending && !dragStepped && !IsDisabled()) {
    int p = currentPosition();
    setPosition(isThreePositionLever() ? (p + 1) % 3 : 1 - p);
  }
  clickPending = false;
}

void FilmControl::OnMouseDrag(float, float, float, float dY, const IMouseMod&) {
  if (IsDisabled()) return;
  dragAccum -= dY;
  if (row.kind == kKnob) {
    // One step per 10 px with the remainder kept: 23 px up gives 2 steps and leaves 3, and
    // truncation does the same downward.
    int steps = static_cast<int>(dragAccum / 10.f);
    if (steps != 0) {
      dragAccum -= 10.f * steps;
      setPosition(currentPosition() + steps);
    }
    return;
  }
  // Levers step only from a centre press, once past 6 px, then reset the count; dragStepped stops
  // the release from clicking too.
  if (!clickPending || std::abs(dragAccum) <= 6.f) return;
  dragStepped = true;
  bool up = dragAccum > 0.f;
  int step = isThreePositionLever() ? (up ? 1 : -1) : (up ? -1 : 1);
  setPosition(currentPosition() + step);
  dragAccum = 0.f;
}

void FilmControl::OnMouseWheel(float, float, const IMouseMod&, float d) {
  if (d == 0.f || IsDisabled()) return;
  int step = d > 0.f ? 1 : -1;
  if (row.kind == kLever && !isThreePositionLever()) step = -step;
  setPosition(currentPosition() + step);
}

void FilmControl::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  if ((menuBuilder && mod.R) || IsDisabled()) return;
  if (row.kind == kKnob) {
    SetValueToDefault(kNoValIdx);
    SetDirty(true, kNoValIdx);
    return;
  }
  OnMouseDown(x, y, mod);
  OnMouseUp(x, y, mod);
}

void FilmControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  if (GetUI()) GetUI()->SetMouseCursor(IsDisabled() ? ECursor::ARROW : ECursor::HAND);
}

void FilmControl::OnMouseOut() {
  IControl::OnMouseOut();
  if (GetUI()) GetUI()->SetMouseCursor(ECursor::ARROW);
}

void FilmControl::openMenu(float x, float y) {
  if (!GetUI()) return;
  popupMenu.Clear(true);
  for (const auto& [text, code] : menuBuilder()) {
    int flags = ((code & 2) ? IPopupMenu::kTitle : 0) | ((code & 1) ? IPopupMenu::kChecked : 0);
    popupMenu.AddItem(text.c_str(), -1, flags);
  }
  GetUI()->CreatePopupMenu(*this, popupMenu, IRECT(x, y, x, y), 0);
}

void FilmControl::OnPopupMenuSelection(IPopupMenu* menu, int) {
  if (menu && menuHandler && menu->GetChosenItemIdx() >= 0) menuHandler(menu->GetChosenItemIdx());
}

void FilmControl::drawStripFrame(IGraphics& g, int index, float weight) {
  IBlend blend(kBlendDefault, std::clamp(weight, 0.f, 1.f));
  // DrawBitmap counts frames from 1, hence index + 1; weight becomes the blend opacity.
  g.DrawBitmap(stripImage, GetRECT(), index + 1, &blend);
}

void FilmControl::drawAnimFrame(IGraphics& g, int index, float weight) {
  if (!animImage.IsValid()) return;
  IBlend blend(kBlendDefault, std::clamp(weight, 0.f, 1.f));
  g.DrawBitmap(animImage, animBounds, index + 1, &blend);
}

void FilmControl::Draw(IGraphics& g) {
  stripImage = stripBitmap.get(g);
  if (row.animBitmap) animImage = animStripBitmap.get(g);
  if (!stripImage.IsValid() || stripImage.N() < 1) return;

  const int frames = row.frames;
  // shownPos is negative until IsDirty seeds it, so the real position is shown until then.
  double s = shownPos < 0.0 ? currentPosition() : shownPos;
  int n = safeIndex(s, frames);
  drawStripFrame(g, n, 1.f);

  int k = std::clamp(static_cast<int>(std::floor(s)), 0, std::max(0, frames - 2));
  double f = s - k;
  if (f < 0.001 || f > 0.999) return;

  if (row.kind == kLamp || row.kind == kStrip || row.animFrames == 0) {
    // Plain cross-fade: s = 2.3 with n = 2 lays frame 3 over it at 0.3.
    if (n == k) drawStripFrame(g, k + 1, static_cast<float>(f));
    else if (n == k + 1) drawStripFrame(g, k, static_cast<float>(1.0 - f));
    return;
  }

  // animSteps sub-steps span each gap, using animSteps - 1 anim frames per gap. With L = 4, k = 1
  // and f = 0.6: t = 2.4 and m = 2, so anim frame 4 is drawn opaque and frame 5 over it at 0.4.
  const int L = std::max(1, row.animSteps);
  double t = f * L;
  int m = std::min(static_cast<int>(std::floor(t)), L - 1);
  float gfrac = static_cast<float>(t - m);
  auto animIndex = [&](int j) { return (L - 1) * k + j - 1; };

  if (m == 0) {
    if (n != k) drawStripFrame(g, k, 1.f);
  } else {
    drawAnimFrame(g, animIndex(m), 1.f);
  }
  if (gfrac <= 0.001f) return;
  float w = std::min(gfrac, 1.f);
  if (m + 1 < L) {
    drawAnimFrame(g, animIndex(m + 1), w);
  } else if (!(gfrac >= 1.f && n == k + 1)) {
    drawStripFrame(g, k + 1, w);
  }
}

bool FilmControl::IsDirty() {
  int p = currentPosition();
  if (shownPos < 0.0) shownPos = p;
  if (shownPos == p) {
    // Cleared so the next movement starts with a nominal 1/60 s step rather than the idle time.
    hasLastTick = false;
    return IControl::IsDirty();
  }
  int64_t t = now();
  double dt = hasLastTick ? static_cast<double>(t - lastTick) / 1e9 : 1.0 / 60.0;
  lastTick = t;
  hasLastTick = true;
  dt = std::clamp(dt, 0.0, 0.05);

  double tau, minSpeed;
  switch (row.kind) {
    case kKnob: tau = 0.03; minSpeed = 14.0; break;
    case kLever: tau = 0.012; minSpeed = 30.0; break;
    case kLamp: tau = 0.035; minSpeed = 8.0; break;
    default: tau = 0.02; minSpeed = 8.0; break;
  }
  double diff = p - shownPos;
  double step = (1.0 - std::exp(-dt / tau)) * diff;
  double linear = dt * minSpeed;
  // The larger step wins, without passing the target. For a knob at dt = 1/60 and diff = 1, the
  // exponential 0.43 beats the linear 0.23. At diff = 0.1 the exponential gives 0.04, so the
  // linear step lands exactly.
  if (linear > std::abs(step)) step = std::copysign(std::min(std::abs(diff), linear), diff);
  shownPos += step;
  if (std::abs(p - shownPos) < 0.001) shownPos = p;
  return true;
}

void FilmControl::slideBy(float dy) {
  animBounds.Translate(0.f, dy);
  row.centre.y += dy;
}

}  // namespace tqui
