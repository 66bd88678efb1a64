// What the phone core shows, through one interface: the Qt pages implement
// it, tests implement it with recorders. Texts are UTF-8.
#pragma once

#include <string>

namespace phone {

class View {
  public:
    virtual ~View() = default;
    // Sets the text of the control with this id (a label of a page).
    virtual void set_text(int control_id, const std::string& text) = 0;
};

} // namespace phone
