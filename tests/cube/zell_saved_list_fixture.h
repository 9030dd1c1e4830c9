// Fixture of the tests that replay a model's saved definition (its object list) onto a new object:
// the saved lists, deleted at the end, the errors logged, and the explode by STORE both tests make.
#pragma once

#include <functional>

#include "voqhost/message_severity.h"
#include "zell_drill_fixture.h"

namespace cube_test::drill {

class ZellSavedListTest : public ZellDrillFollowsTest {
 protected:
  void TearDown() override {
    for (int32_t id : saved_) host_list_delete_by_id(id, 1, nullptr);
    ZellDrillFollowsTest::TearDown();
  }

  // The errors among the messages recorded since the last clear.
  std::string errors() const {
    std::string out;
    for (const HostMessage& m : messages_->messages())
      if (host_severity_of(m) == MessageSeverity::kError) out += m.text + "\n";
    return out;
  }

  // The object's saved definition replayed onto a new object (`prepare` runs on it first); the
  // errors the replay logged in *log.
  HostObject* replay(std::string* log, const std::function<void(HostObject*)>& prepare = {}) {
    const int32_t saved = host_list_copy(object_, kListWithSublists, 0, nullptr);
    saved_.push_back(saved);
    HostObject* fresh = new_object();
    if (prepare) prepare(fresh);
    messages_->clear();
    std::vector<HostCallArgument> args = {num(saved)};
    EXPECT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0);
    *log = errors();
    return fresh;
  }

  // _EXPLODE_ of a row by STORE; the explode's name.
  std::string explode_named(const std::vector<std::pair<std::string, std::string>>& row) {
    ObjectTestList address, by;
    for (const auto& [c, v] : row) address.text(v, c);
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    EXPECT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
    return host_trim(args[6].text);
  }

  // The ids of the saved definitions replayed so far.
  std::vector<int32_t> saved_;
};

}  // namespace cube_test::drill
