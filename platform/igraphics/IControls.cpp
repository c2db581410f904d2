// stb_textedit's search state trips a false uninitialised warning in g++.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "IControls.h"

#include "vst3_abi.h"

#include <algorithm>
#include <string>
#include <vector>

#include "IGraphics.h"

// One-line editing on stb_textedit, with UTF-32 characters and a layout of
// one unit per character (the field is never clicked into by position).
namespace {
// Holds the edited text as one code point per element; stb_textedit reads and changes it only
// through the macros below.
struct TextEditString {
  std::vector<int> chars;
};
}  // namespace

#define STB_TEXTEDIT_CHARTYPE int
#define STB_TEXTEDIT_STRING TextEditString
#define STB_TEXTEDIT_STRINGLEN(obj) (static_cast<int>((obj)->chars.size()))
// Every call yields one row holding all characters from n to the end, each one unit wide (see
// GETWIDTH), so the text always forms a single line.
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n)                                                        \
  ((r)->x0 = 0.f, (r)->x1 = static_cast<float>((obj)->chars.size() - (n)), (r)->baseline_y_delta = 1.f, \
   (r)->ymin = 0.f, (r)->ymax = 1.f, (r)->num_chars = static_cast<int>((obj)->chars.size()) - (n))
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) 1.0f
// Any code point but a UTF-16 surrogate is text.
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) < 0x110000 && ((k) < 0xD800 || (k) > 0xDFFF) ? (k) : -1)
#define STB_TEXTEDIT_GETCHAR(obj, i) ((obj)->chars[static_cast<size_t>(i)])
#define STB_TEXTEDIT_NEWLINE '\n'
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) \
  (obj)->chars.erase((obj)->chars.begin() + (i), (obj)->chars.begin() + (i) + (n))
// Copies the n characters at c into place and yields 1, which stb_textedit takes as a successful
// insertion.
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) \
  ((obj)->chars.insert((obj)->chars.begin() + (i), (c), (c) + (n)), 1)
#define STB_TEXTEDIT_K_SHIFT iplug::igraphics::kTextKeyShift
#define STB_TEXTEDIT_K_LEFT iplug::igraphics::kTextKeyLeft
#define STB_TEXTEDIT_K_RIGHT iplug::igraphics::kTextKeyRight
#define STB_TEXTEDIT_K_UP iplug::igraphics::kTextKeyUp
#define STB_TEXTEDIT_K_DOWN iplug::igraphics::kTextKeyDown
#define STB_TEXTEDIT_K_LINESTART iplug::igraphics::kTextKeyHome
#define STB_TEXTEDIT_K_LINEEND iplug::igraphics::kTextKeyEnd
// Text start, text end and the page keys get codes of their own built from Home, End, Up and Down,
// so stb_textedit tells them apart from the plain keys.
#define STB_TEXTEDIT_K_TEXTSTART (iplug::igraphics::kTextKeyHome | 0x2000000)
#define STB_TEXTEDIT_K_TEXTEND (iplug::igraphics::kTextKeyEnd | 0x2000000)
#define STB_TEXTEDIT_K_DELETE iplug::igraphics::kTextKeyDelete
#define STB_TEXTEDIT_K_BACKSPACE iplug::igraphics::kTextKeyBackspace
#define STB_TEXTEDIT_K_PGUP (iplug::igraphics::kTextKeyUp | 0x2000000)
#define STB_TEXTEDIT_K_PGDOWN (iplug::igraphics::kTextKeyDown | 0x2000000)
#define STB_TEXTEDIT_K_UNDO iplug::igraphics::kTextKeyUndo
#define STB_TEXTEDIT_K_REDO iplug::igraphics::kTextKeyRedo


#define STB_TEXTEDIT_IMPLEMENTATION
#include <stb/stb_textedit.h>

namespace iplug {
namespace igraphics {

void IPanelControl::Draw(IGraphics& g) { g.FillRect(mColor, GetRECT()); }

// Starts as a size-by-size square in the bottom-right corner of the editor bounds given; OnResize
// keeps it there afterwards.
ICornerResizerControl::ICornerResizerControl(const IRECT& editorBounds, float size, const IColor& color,
                                             const IColor& mouseOverColor, const IColor& dragColor)
    : IControl(IRECT(editorBounds.R - size, editorBounds.B - size, editorBounds.R, editorBounds.B)),
      mSize(size), mColor(color), mMouseOverColor(mouseOverColor), mDragColor(dragColor) {}

void ICornerResizerControl::Draw(IGraphics& g) {
  // Dragging wins over hovering, and hovering wins over the resting colour.
  const IColor& c = mDragging ? mDragColor : GetMouseIsOver() ? mMouseOverColor : mColor;
  // A fully transparent colour draws nothing at all.
  if (c.A == 0) return;
  const IRECT& r = GetRECT();
  g.PathClear();
  // Fills the triangle below the diagonal that runs from the top-right corner to the bottom-left
  // one.
  g.PathMoveTo(r.R, r.T);
  g.PathLineTo(r.R, r.B);
  g.PathLineTo(r.L, r.B);
  g.PathClose();
  g.PathFill(IPattern(c));
}

void ICornerResizerControl::OnMouseDown(float x, float y, const IMouseMod&) {
  IGraphics* g = GetUI();
  // A second button pressed during the drag changes nothing.
  if (!g || mDragging) return;
  // The draw scale at the press is kept with the press position in window units; OnMouseDrag needs
  // both to turn later pointer positions into a scale.
  mDragging = true;
  mPressScale = g->GetDrawScale();
  mPressX = x * mPressScale;
  mPressY = y * mPressScale;
  SetDirty(false);
}

// Any button's release ends the drag, so motion after it without a new press resizes nothing.
void ICornerResizerControl::OnMouseUp(float, float, const IMouseMod&) {
  mDragging = false;
  SetDirty(false);
}

void ICornerResizerControl::OnMouseDrag(float x, float y, float, float, const IMouseMod&) {
  IGraphics* g = GetUI();
  // The scale divides by the press position, so a press at the editor's left or top edge (0)
  // starts no resize.
  if (!g || !mDragging || mPressX <= 0.f || mPressY <= 0.f) return;
  // The corner stays under the pointer: the scale comes from where the pointer is against where
  // it was pressed, both in window units from the editor's top-left, whatever the number of
  // motions (editor units change with every rescale, window units do not).
  const float s = g->GetDrawScale();
  // Example: pressed at (200, 100) at scale 1 and now at (300, 120) at scale 1 gives min(1.5, 1.2)
  // = 1.2; the smaller ratio is taken, so the scale follows the axis that moved less.
  const float f = std::min(x * s / mPressX, y * s / mPressY);
  // Width and height in editor units stay as they are; only the scale changes, and Resize holds it
  // within the scale constraints and asks for a platform resize.
  g->Resize(g->Width(), g->Height(), f * mPressScale, true);
}

// A press that comes as the second click of a double click grabs the corner all the same.
void ICornerResizerControl::OnMouseDblClick(float x, float y, const IMouseMod& mod) { OnMouseDown(x, y, mod); }

void ICornerResizerControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  // The diagonal resize cursor shows only while the pointer is over the square.
  if (GetUI()) GetUI()->SetMouseCursor(ECursor::SIZENWSE);
}

void ICornerResizerControl::OnMouseOut() {
  IControl::OnMouseOut();
  if (GetUI()) GetUI()->SetMouseCursor(ECursor::ARROW);
}

// Without a graphics context the bounds are left as they were.
void ICornerResizerControl::OnResize() {
  if (!GetUI()) return;
  IRECT b = GetUI()->GetBounds();
  SetTargetAndDrawRECTs(IRECT(b.R - mSize, b.B - mSize, b.R, b.B));
}

// The editing buffer and the stb_textedit state are kept behind a pointer, so the header needs
// none of stb_textedit's types.
struct ITextEntryControl::Impl {
  TextEditString str;
  STB_TexteditState state{};
};

// The field is attached hidden and with empty bounds; Open gives it both.
ITextEntryControl::ITextEntryControl() : IControl(IRECT()), mImpl(std::make_unique<Impl>()) { Hide(true); }
ITextEntryControl::~ITextEntryControl() = default;

void ITextEntryControl::Open(IControl& target, const IText& text, const IRECT& bounds, const char* str, int valIdx) {
  mTarget = &target;
  mText = text;
  mValIdx = valIdx;
  SetTargetAndDrawRECTs(bounds);
  // Each byte of str, read as unsigned, is stored as one character.
  mImpl->str.chars.clear();
  for (const char* p = str ? str : ""; *p; ++p) mImpl->str.chars.push_back(static_cast<unsigned char>(*p));
  // Resets cursor, selection and undo for a single-line field before the whole text is selected.
  stb_textedit_initialize_state(&mImpl->state, 1);
  SelectAll();
  Hide(false);
  SetDirty(false);
}

void ITextEntryControl::SelectAll() {
  mImpl->state.select_start = 0;
  mImpl->state.select_end = static_cast<int>(mImpl->str.chars.size());
  mImpl->state.cursor = mImpl->state.select_end;
}

void ITextEntryControl::OnKey(int key) {
  if (!IsOpen()) return;
  // Return and Escape never reach stb_textedit; they end the entry instead.
  if (key == kTextKeyReturn) return Commit();
  if (key == kTextKeyEscape) return Cancel();
  stb_textedit_key(&mImpl->str, &mImpl->state, key);
  // Redraws the field without running an action function or sending anything to the host.
  SetDirty(false);
}

std::string ITextEntryControl::GetText() const {
  std::string out;
  // Each stored code point is written out as UTF-8.
  for (int cp : mImpl->str.chars) vst3::appendUtf8(out, static_cast<uint32_t>(cp));
  return out;
}

int ITextEntryControl::GetCursor() const { return mImpl->state.cursor; }

void ITextEntryControl::Commit() {
  if (!IsOpen()) return;
  // The target is cleared and the field hidden before the callback, so an entry opened again from
  // OnTextEntryCompletion stays open afterwards.
  IControl* target = mTarget;
  std::string text = GetText();
  mTarget = nullptr;
  Hide(true);
  target->OnTextEntryCompletion(text.c_str(), mValIdx);
}

// Drops the typed text without telling the target; calling it on a closed field is harmless.
void ITextEntryControl::Cancel() {
  mTarget = nullptr;
  Hide(true);
}

void ITextEntryControl::Draw(IGraphics& g) {
  if (!IsOpen()) return;
  const IRECT& r = GetRECT();
  g.FillRect(mText.mTextEntryBGColor, r);
  IText t = mText;
  t.mFGColor = mText.mTextEntryFGColor;
  const std::string s = GetText();
  IRECT measured = r;
  const float w = g.MeasureText(t, s.c_str(), measured);
  // Left edge of the whole text as DrawText places it: for a centred 40-wide text in a field from
  // 100 to 200 it is 150 - 20 = 130.
  const float left = t.mAlign == EAlign::Near ? r.L : t.mAlign == EAlign::Far ? r.R - w : r.MW() - 0.5f * w;
  // x of the edge before character i (the field lays out one line).
  auto edge = [&](int i) {
    // Measures the UTF-8 of the first i characters, so the caret and selection follow the font's
    // real advances rather than stb_textedit's unit widths.
    std::string head;
    for (int k = 0; k < i && k < static_cast<int>(mImpl->str.chars.size()); ++k)
      vst3::appendUtf8(head, static_cast<uint32_t>(mImpl->str.chars[static_cast<size_t>(k)]));
    IRECT m = r;
    return left + g.MeasureText(t, head.c_str(), m);
  };
  int from = 0, to = 0;
  GetSelection(from, to);
  // The selection is filled before the text so the text stays readable over it; without one a
  // caret line is drawn one unit right of the edge before the cursor.
  if (from < to) {
    // What typing replaces is marked, as the system's own fields do.
    g.FillRect(kTextSelectionColor, IRECT(edge(from), r.T + 3.f, edge(to), r.B - 3.f));
    g.DrawText(t, s.c_str(), r);
  } else {
    g.DrawText(t, s.c_str(), r);
    const float cx = edge(GetCursor());
    g.DrawLine(mText.mTextEntryFGColor, cx + 1.f, r.T + 3.f, cx + 1.f, r.B - 3.f);
  }
}

// Both ends are ordered and held within [0, n], because stb_textedit keeps start and end in the
// order the selection was made.
void ITextEntryControl::GetSelection(int& from, int& to) const {
  const int n = static_cast<int>(mImpl->str.chars.size());
  from = std::clamp(std::min(mImpl->state.select_start, mImpl->state.select_end), 0, n);
  to = std::clamp(std::max(mImpl->state.select_start, mImpl->state.select_end), 0, n);
}

}  // namespace igraphics
}  // namespace iplug
