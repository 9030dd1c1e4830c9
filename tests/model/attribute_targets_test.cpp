// The model's use of the shared display-attribute rules: the level resolvers that make a level's
// record and sublist on first demand, and the checks they make of the dimension and the level.
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using namespace voq::model;

class AttributeTargets : public ModelTest {
 protected:
  // The model record is fetched only after the attach, because the tests read the dimensions that
  // the attach has set up. A failed attach ends the test here, so m_ stays null instead of being
  // used.
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    m_ = record();
  }
  ConsolidationModelRecord* m_ = nullptr;
};

TEST_F(AttributeTargets, LabelLevelsAreMadeOnDemandWithTheirSublists) {
  DimensionRecord* d = nullptr;
  EXPECT_EQ(m_->dimensions[0].level_label_count, 0);
  // The name is given in lower case with its length, and the level as a double counted from 1.
  // Level 2 is therefore entry 1 of level_label_attributes, and level 1 is made along with it.
  ASSERT_EQ(resolve_level_label_attributes("account", 7, 2.0, m_, &d), 0);
  EXPECT_EQ(d, &m_->dimensions[0]);
  EXPECT_EQ(d->level_label_count, 2) << "levels 1 and 2 made in one call";
  const int32_t account_list = d->attribute_list_id;
  EXPECT_NE(item_list("LABEL1", host_list_record(account_list)), 0);
  EXPECT_EQ(item_list("LABEL2", host_list_record(account_list)), d->level_label_attributes[1].list_id);
  EXPECT_EQ(list_items(d->level_label_attributes[1].list_id).size(), 8u) << "4 items, 4 side lists";

  voq::BorderRecord* border = nullptr;
  ASSERT_EQ(level_label_border_record(m_, d, 2, &border), 0);
  EXPECT_EQ(border, d->level_label_attributes[1].border);
  EXPECT_EQ(std::string(border->bottom.unit, 2), "PT");
}

TEST_F(AttributeTargets, LevelChecks) {
  // The levels 0 and 3 lie just outside ACCOUNT's levels 1 and 2. 1.5 lies between them, so only
  // the whole-number check can refuse it.
  static const struct {
    const char* dimension;
    double level;
    voq::MessageId message;
  } kCases[] = {{"ACCOUNT", 0, voq::msg583::kLevelOutOfRange},
                {"ACCOUNT", 1.5, voq::msg583::kLevelNotInteger},
                {"ACCOUNT", 3, voq::msg583::kLevelOutOfRange},
                {"NOSUCH", 1, voq::msg146::kNotADimension}};
  for (const auto& c : kCases) {
    // A recorder of its own for each case keeps a message of an earlier case from satisfying the
    // check.
    MessageRecorder log;
    DimensionRecord* d = nullptr;
    EXPECT_EQ(resolve_level_attributes(c.dimension, static_cast<int32_t>(std::strlen(c.dimension)), c.level,
                                       m_, &d, "_SET_LEVEL_COLOR_"),
              -1);
    EXPECT_TRUE(log.has(c.message)) << c.dimension << " " << c.level << "\n" << log.dump();
  }
  DimensionRecord* d = nullptr;
  ASSERT_EQ(resolve_level_attributes("ACCOUNT", 7, 2, m_, &d, "_SET_LEVEL_COLOR_"), 0);
  voq::AttributeTarget target =
      attribute_target(m_, model_, &d->level_attributes[1], voq::AttributeFamily::kLevel);
  // The colour goes in as lower case and is read back in upper case.
  EXPECT_EQ(voq::set_color(target, 0, "red"), 0);
  EXPECT_EQ(voq::get_color(target, 0), "RED");
}

}  // namespace
}  // namespace model_test
