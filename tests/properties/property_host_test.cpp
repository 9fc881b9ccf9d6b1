// The host's rules without a window: committing edits, moving between rows
// with Tab, keeping the selection when the same element comes back, and
// the in-place editor's life.
#include <gtest/gtest.h>

#include "element_fixture.h"

namespace {

using namespace property_test;

// An editor that holds a text, as the window side's would.
class FakeEditor : public IInplaceEditor {
 public:
  FakeEditor(int row, std::u16string text) : row_(row), text_(std::move(text)) {}
  int ItemId() const override { return row_; }
  std::u16string Text() const override { return text_; }

 private:
  int row_;
  std::u16string text_;
};

class PropertyHostTest : public PropertyPageFixture {
 protected:
  PropertyHostTest() {
    env_.resources[kResourceButton] = ButtonResource();
    env_.environment.makeEditor = [this](const InplaceEditorSpec& spec) -> std::unique_ptr<IInplaceEditor> {
      opened.push_back(spec);
      return std::make_unique<FakeEditor>(spec.row, typed);
    };
    Load(u"<html><body><lumivane:button id='b1' class='blue' text='Go'></lumivane:button></body></html>");
    host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
  }
  int Row(std::u16string_view name) { return RowNamed(*host_.Handler(), name); }

  RecordingHost host_;
  std::vector<InplaceEditorSpec> opened;
  std::u16string typed;
};

TEST_F(PropertyHostTest, CommitsOnlyChangedTextLetterCaseIncluded) {
  const std::u16string same = u"Go", capitals = u"GO";
  host_.CommitEdit(Row(u"Text"), false, &same);
  EXPECT_TRUE(env_.selected.empty());               // nothing was stored, nothing rebuilt
  host_.CommitEdit(Row(u"Text"), true, &capitals);  // cancelled
  EXPECT_TRUE(env_.selected.empty());
  host_.CommitEdit(Row(u"Text"), false, &capitals);
  EXPECT_EQ(env_.selected.size(), 1u);
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "GO");
  EXPECT_EQ(U8(host_.rows[Row(u"Text")]), "GO");  // the rebuilt row shows what was typed
}

TEST_F(PropertyHostTest, TabMovesBetweenRowsAndStopsAtTheEnds) {
  const int last = host_.Handler()->GetCount() - 1;
  host_.SelectRow(0);
  EXPECT_FALSE(host_.DispatchKey(9, 0, KeyModifiers::kShift));
  EXPECT_EQ(host_.GetSelectedRow(), 0);
  host_.DispatchKey(9, 0);
  EXPECT_EQ(host_.GetSelectedRow(), 1);
  host_.SelectRow(last + 5);
  EXPECT_EQ(host_.GetSelectedRow(), last);
  host_.DispatchKey(9, 0);
  EXPECT_EQ(host_.GetSelectedRow(), last);
}

TEST_F(PropertyHostTest, TheSameElementKeepsItsSelectedRowAndRows) {
  host_.SelectRow(2);
  const int fills = host_.fills;
  host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
  EXPECT_EQ(host_.GetSelectedRow(), 2);
  EXPECT_EQ(host_.fills, fills + 1);
  EXPECT_EQ(U8(host_.rows[Row(u"Text")]), "Go");
}

TEST_F(PropertyHostTest, AnEditorOpensOnAClickAndItsTextIsCommittedOnce) {
  host_.SelectRow(Row(u"Text"));
  typed = u"Hello";
  host_.DispatchKey(1, 0);  // a click on a text row opens its editor (the key goes on to it)
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].type, InplaceEditorSpec::Type::kText);
  EXPECT_EQ(U8(opened[0].value), "Go");
  EXPECT_TRUE(host_.EditorOpen());
  EXPECT_FALSE(host_.DispatchKey(1, 0));  // keys go to the open editor
  host_.EndEdit(false);
  host_.EndEdit(false);  // a second report finds no editor
  EXPECT_FALSE(host_.EditorOpen());
  EXPECT_EQ(env_.selected.size(), 1u);
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Hello");
}

TEST_F(PropertyHostTest, MultiPropExchangeCutsTextsToTheirFields) {
  MultiPropExchange buffer;
  buffer.SetName(std::u16string(200, u'n'));
  buffer.SetValue(std::u16string(2000, u'v'));
  EXPECT_EQ(buffer.Name().size(), 127u);
  EXPECT_EQ(buffer.Part().size(), 0u);
  EXPECT_EQ(buffer.Value().size(), 1023u);
  EXPECT_EQ(host_.GetMultiPropValue(&buffer), 0);  // no compound of that name
}

}  // namespace

namespace {

using namespace property_test;

TEST_F(PropertyHostTest, ClassRowsOfferTheirBucketThroughTheSelectionDialog) {
  std::vector<std::u16string> offered, preselected;
  env_.environment.chooseClasses = [&](const std::vector<std::u16string>& classes,
                                       std::vector<std::u16string>* chosen) {
    offered = classes;
    preselected = *chosen;
    *chosen = {u"red", u"blue"};
    return true;
  };
  host_.BeginEdit(Row(u"Theme"), 1);
  EXPECT_EQ(offered, (std::vector<std::u16string>{u".red", u".blue"}));
  EXPECT_EQ(preselected, (std::vector<std::u16string>{u"blue"}));
  EXPECT_FALSE(host_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"class")), "red blue");
}

}  // namespace
