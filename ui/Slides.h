#pragma once
// Mixed into controls that carry geometry of their own beyond the framework's
// bounds and target rectangle, so that they follow the panel when it moves.
namespace tqui {

class Slides {
 public:
  virtual ~Slides() = default;
  // Moves the extra geometry down by dy (up for a negative dy).
  virtual void slideBy(float dy) = 0;
};

}  // namespace tqui
