/*
 * Draws the update notice and handles its two buttons. The control keeps a StatusSnapshot from
 * serviceInstance(). Delegate messages refresh it only when the notice version changes, while Draw
 * re-reads it on every frame. Draw lays out the panel from panelRect() and stores the button
 * rectangles that OnMouseDown later tests, so a click can only land on a button after at least one
 * Draw. A failed Download keeps the address in failedUrl, and the next Draw shows that address in
 * place of the release notes.
 */
#include "UpdateOverlay.h"

#include "GlowDraw.h"
#include "IGraphics.h"
#include "IGraphicsNanoVG.h"
#include "IPlugPaths.h"

using namespace iplug::igraphics;
using tqui::withAlpha;

namespace {

// Only the height is fitted to the control; the panel is always this wide and centred on the
// control.
constexpr float kPanelWidth = 540.f;
// Tall enough that a second line of notes (down to T + 192) clears the buttons (from B - 50).
constexpr float kPanelHeight = 252.f;
constexpr float kLogoViewW = 916.49f;
constexpr float kLogoViewH = 375.28f;
const char* const kLogoResource = "zb_studio_logo";

// An all-zero rectangle contains nothing; otherwise left and top edges are inside, right and bottom not.
bool holds(const IRECT& r, float x, float y) {
  // The button rectangles are all zero until the first Draw assigns them, so clicks before then
  // hit nothing.
  if (r.L == 0.f && r.T == 0.f && r.R == 0.f && r.B == 0.f) return false;
  return r.Contains(x, y);
}

IText textStyle(const std::string& font, float size, const IColor& colour, EAlign align) {
  return IText(size, colour, font.c_str(), align, EVAlign::Middle);
}

// A negative pad moves every edge inward, so shrunk(H, 0.5f) insets H by half a pixel on each
// side.
IRECT shrunk(const IRECT& r, float by) { return r.GetPadded(-by); }

// The logo is one of the bundle's own resources.
std::string readFile(const std::string& path) {
  std::string text;
  iplug::ReadBundleResource(path, text);
  return text;
}

}  // namespace

// Splits text at single blanks, for example "aa bb cc" with limit 5 gives "aa bb" (2+1+2 = 5, not
// over) and "cc". An empty text gives no lines.
std::vector<std::string> wordWrap(const std::string& text, size_t limit) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The first word on a line is never moved on, so a word longer than limit gets a line to
    // itself.
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // At the last word end equals the text size, so start passes it and the loop ends.
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

UpdateOverlay::UpdateOverlay(const IRECT& bounds, const char* font, const OverlayStyle& s)
    : IControl(bounds), titleFont(font ? font : ""), style(s), heldSnapshot(serviceInstance().statusSnapshot()) {}

IRECT UpdateOverlay::panelRect() const {
  const IRECT& c = GetRECT();
  // Keeps 8 px free above and below. For example, a 200 px high control gets a 184 px panel.
  const float ph = std::min(kPanelHeight, c.H() - 16.f);
  return IRECT(c.MW() - kPanelWidth / 2.f, c.MH() - ph / 2.f, c.MW() + kPanelWidth / 2.f, c.MH() + ph / 2.f);
}

void UpdateOverlay::OnMsgFromDelegate(int, int, const void*) {
  StatusSnapshot s = serviceInstance().statusSnapshot();
  // Other changes to the snapshot wait for the next Draw, which re-reads it anyway.
  if (s.noticeVersion == heldSnapshot.noticeVersion) return;
  heldSnapshot = std::move(s);
  SetDirty(false);
}

// While no panel is shown, every point misses, so clicks go through to the editor below.
bool UpdateOverlay::IsHit(float x, float y) const { return panelShown() && holds(GetRECT(), x, y); }

void UpdateOverlay::OnMouseDown(float x, float y, const IMouseMod&) {
  if (panelShown()) {
    if (holds(downloadRect, x, y)) {
      serviceInstance().addCrumb("update download");
      // A missing UI counts the same as a browser that failed to open.
      const bool opened = GetUI() && GetUI()->OpenURL(heldSnapshot.noticeUrl.c_str());
      if (opened) {
        failedUrl.clear();
        // This snooze is shorter than the one Later asks for.
        serviceInstance().snoozeUpdate(1);
        hidden = true;
      } else {
        // Nothing opened: the notice stays, with the address to copy by hand.
        failedUrl = heldSnapshot.noticeUrl;
      }
    } else if (holds(laterRect, x, y)) {
      serviceInstance().snoozeUpdate(7);
      hidden = true;
    }
  }
  // Repaints after any click, so a failed Download shows its address right away.
  SetDirty(false);
}

void UpdateOverlay::drawTextLine(IGraphics& g, const std::string& line, const IColor& colour, const IRECT& r) {
  // A word longer than the line (an address, say) is cut at the panel's margin
  // instead of running on across the editor.
  auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());
  nvgSave(vg);
  // The clip is 4 px taller than r on each side so that glyphs are not cut vertically; only the
  // sides clip. Save and Restore put back the earlier scissor.
  nvgIntersectScissor(vg, r.L, r.T - 4.f, r.W(), r.H() + 8.f);
  g.DrawText(textStyle(style.textFont, 11.f, colour, EAlign::Near), line.c_str(), r);
  nvgRestore(vg);
}

void UpdateOverlay::Draw(IGraphics& g) {
  // Re-reading here makes panelShown() follow the service even when no delegate message arrives.
  heldSnapshot = serviceInstance().statusSnapshot();
  // Cleared before the early return, so a hidden panel reports no note lines.
  notesDrawn.clear();
  if (!panelShown()) return;
  g.FillRect(style.dimColour, GetRECT());
  const IRECT P = drawPanelFrame(g);
  const float L = P.L, T = P.T, R = P.R, B = P.B;

  g.DrawText(textStyle(titleFont, 27.f, style.titleColour, EAlign::Near), "VEXLO-EQ", IRECT(L + 36, T + 24, R - 206, T + 58));
  drawMakerLogo(g, P);
  g.DrawLine(IColor(36, 255, 255, 255), L + 36, T + 70, R - 36, T + 70, nullptr, 1.f);

  const IRECT H(L + 36, T + 84, R - 36, T + 120);
  g.FillRoundRect(IColor(255, 6, 8, 7), H, 4.f);
  g.PathClear();
  g.PathRoundRect(shrunk(H, 0.5f), 4.f);
  g.PathFill(IPattern::CreateLinearGradient(H.L, H.T, H.L, H.B,
                                            {{withAlpha(style.accentColour, 22), 0.f}, {IColor(0, 0, 0, 0), 0.6f}}));
  g.DrawRoundRect(IColor(255, 40, 42, 46), H, 4.f, nullptr, 1.f);
  g.DrawRoundRect(IColor(60, 0, 0, 0), shrunk(H, 1.f), 3.f, nullptr, 1.f);

  const std::string headline = "VERSION " + heldSnapshot.noticeVersion + " IS OUT";
  tqui::drawLabelText(g, textStyle(titleFont, 15.f, style.accentColour, EAlign::Near), headline.c_str(),
                      IRECT(L + 52, T + 84, R - 52, T + 120), 0.6f);

  const std::string body = std::string("You have ") + versionString() +
                           ". Download the new one and install it like the first time. Close the DAW first; "
                           "sessions and presets stay as they are.";
  float y = T + 130;
  for (const std::string& line : wordWrap(body, 96)) {
    drawTextLine(g, line, IColor(255, 150, 126, 78), IRECT(L + 36, y, R - 36, y + 15));
    y += 15;
  }

  std::vector<std::string> notes = wordWrap(heldSnapshot.noticeNotes, 100);
  IColor notesColour = style.notesColour;
  if (!failedUrl.empty()) {
    notes = {"No browser could be opened here. The download is at:", failedUrl};
    notesColour = style.titleColour;
  }
  // The second note sits 15 px below the first. With a two-line body, y is T+160, so the notes
  // fill T+162 to T+192.
  for (size_t i = 0; i < notes.size() && i < 2; ++i) {
    if (i == 1) y += 15;
    drawTextLine(g, notes[i], notesColour, IRECT(L + 36, y + 2, R - 36, y + 17));
    notesDrawn.push_back(notes[i]);
  }

  // The buttons are placed from the panel's bottom edge; these rectangles are what OnMouseDown
  // tests.
  downloadRect = IRECT(L + 36, B - 50, L + 166, B - 18);
  drawPanelButton(g, downloadRect, "Download", true);
  laterRect = IRECT(L + 176, B - 50, L + 266, B - 18);
  drawPanelButton(g, laterRect, "Later", false);
}

IRECT UpdateOverlay::drawPanelFrame(IGraphics& g) {
  const IRECT P = panelRect();
  struct Layer { int alpha; float grow, radius; };
  // Five shadows move 8 px down and grow outward with fainter alpha, so their overlap is darkest
  // near the panel's edge.
  for (Layer l : {Layer{10, 15, 22}, Layer{14, 12, 19}, Layer{18, 9, 16}, Layer{22, 6, 13}, Layer{26, 3, 10}})
    g.FillRoundRect(IColor(l.alpha, 0, 0, 0), IRECT(P.L - l.grow, P.T - l.grow + 8, P.R + l.grow, P.B + l.grow + 8),
                    l.radius);
  g.PathClear();
  g.PathRoundRect(P, 7.f);
  g.PathFill(IPattern::CreateLinearGradient(P.L, P.T, P.L, P.B,
                                            {{IColor(255, 42, 44, 50), 0.f}, {IColor(255, 23, 24, 28), 1.f}}));
  g.DrawRoundRect(IColor(255, 72, 74, 82), P, 7.f, nullptr, 1.f);
  g.DrawLine(IColor(36, 255, 255, 255), P.L + 10, P.T + 1, P.R - 10, P.T + 1, nullptr, 1.f);
  return P;
}

void UpdateOverlay::drawPanelButton(IGraphics& g, const IRECT& r, const char* label, bool primary) {
  g.FillRoundRect(IColor(255, 16, 17, 20), r, 4.f);
  g.PathClear();
  g.PathRoundRect(shrunk(r, 0.5f), 4.f);
  g.PathFill(IPattern::CreateLinearGradient(r.L, r.T, r.L, r.B,
                                            {{IColor(26, 255, 255, 255), 0.f}, {IColor(0, 255, 255, 255), 1.f}}));
  if (primary) {
    // Only the primary button gets the faint 2 px outer ring, the accent border and an accent
    // label.
    g.DrawRoundRect(withAlpha(style.accentColour, 28), r.GetPadded(1.5f), 5.f, nullptr, 2.f);
    g.DrawRoundRect(withAlpha(style.accentColour, 230), r, 4.f, nullptr, 1.2f);
    tqui::drawLabelText(g, textStyle(titleFont, 12.5f, style.accentColour, EAlign::Center), label, r, 0.35f);
  } else {
    g.DrawRoundRect(IColor(255, 78, 80, 88), r, 4.f, nullptr, 1.f);
    g.DrawText(textStyle(titleFont, 12.5f, IColor(255, 214, 212, 206), EAlign::Center), label, r);
  }
}

void UpdateOverlay::drawMakerLogo(IGraphics& g, const IRECT& P) {
  // logoTried makes the read and parse happen at most once, even when they fail; after that the
  // text fallback is drawn.
  if (!logoTried) {
    logoTried = true;
    const std::string text = readFile(g.GetResourcePath() + "/" + kLogoResource + ".svg");
    // An empty read skips LoadSVG, so logoSvg stays invalid.
    if (!text.empty()) logoSvg = g.LoadSVG(kLogoResource, text.data(), static_cast<int>(text.size()), "px", 72.f);
  }
  if (logoSvg.IsValid()) {
    const float h = 30.f, w = h * kLogoViewW / kLogoViewH;
    // The logo is drawn 28 px in from the panel's right edge and 18 px down from its top.
    g.DrawSVG(logoSvg, IRECT(P.R - 28 - w, P.T + 18, P.R - 28, P.T + 18 + h));
  } else {
    g.DrawText(textStyle(titleFont, 11.f, style.notesColour, EAlign::Far), "ZEMBRAKT", IRECT(P.R - 200, P.T + 26, P.R - 28, P.T + 50));
  }
}
