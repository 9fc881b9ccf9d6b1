// What page script hands to the page's objects (expandos on the document,
// an element or window.event, the names it looks up, the objects made anew
// for each read of a collection or a cascaded style, the sources it gives
// images and sounds) counts against script's memory limit, as the values in
// its own heap do: a loop that keeps more fails with "Out of memory" and the
// page goes on; what script deletes or replaces makes room again. Before,
// all of it was held outside every bound (a 16 Mi-character string was a
// 32 MB copy per expando, every name ever looked up was kept for the
// page's life), and a page grew the program by gigabytes.
#include <malloc.h>

#include <string>

#include "page_test_util.h"
#include "platform/html/dom/dom.h"
#include "platform/script/script_engine.h"

namespace page_test {
namespace {

using platform::html::Document;
using platform::html::DocumentLoad;

// Script's memory for one test, and back.
class HostMemoryTest : public PageFixture {
 protected:
  static constexpr size_t kLimit = size_t{24} << 20;
  HostMemoryTest() : previous_(platform::GetScriptHeapLimit()), previousLoad_(Document::LoadLimit()) {
    platform::SetScriptHeapLimit(kLimit);
    // Half the characters a page may hold, so that a text script makes
    // passes it without filling script's memory.
    Document::SetLoadLimit(DocumentLoad{previousLoad_.elements, previousLoad_.words, size_t{4} << 20});
  }
  ~HostMemoryTest() override {
    page_.reset();
    platform::SetScriptHeapLimit(previous_);
    Document::SetLoadLimit(previousLoad_);
  }

  void LoadPage() {
    Load(
        u"<html><body><div id=b style=\"width:50px;height:50px\">x</div><img id=i><embed id=e><script>"
        u"var b = document.getElementById('b'), im = document.getElementById('i'),"
        u"  em = document.getElementById('e');"
        u"var s = 'x'; while (s.length < (1 << 20)) s += s;"  // 1 Mi characters, 2 MB held as C++ text
        u"var n = 0, r = 0;"
        u"</script></body></html>");
    ASSERT_EQ(Errors(), "");
  }

 private:
  size_t previous_;
  DocumentLoad previousLoad_;
};

struct MemoryCase {
  const char* name;
  const char16_t* loop;
  int most;  // the loop's count when nothing stops it
};

class HostMemoryBoundTest : public HostMemoryTest, public testing::WithParamInterface<MemoryCase> {};

TEST_P(HostMemoryBoundTest, StopsAtTheLimitWithOneErrorAndThePageGoesOn) {
  LoadPage();
  const MemoryCase& c = GetParam();
  Call(u"eval", {ComVariant(std::u16string_view(c.loop))});
  if (std::u16string_view(c.loop).find(u"onclick") != std::u16string_view::npos) Click(Centre(u"b"));
  ASSERT_EQ(host_.errors.size(), 1u) << Errors();
  EXPECT_EQ(U8(host_.errors[0].message), "Out of memory");
  EXPECT_LT(std::stoi(EvalText(u"n")), c.most);
  // The page goes on.
  EXPECT_EQ(
      EvalText(u"(function () { b.innerHTML = 'small'; b.kept = 'yes'; return b.innerHTML + b.kept; })()"),
      "smallyes");
}

const MemoryCase kBound[] = {
    {"ElementExpandos", u"for (n = 0; n < 200; ++n) b['e' + n] = s;", 200},
    {"DocumentExpandos", u"for (n = 0; n < 200; ++n) document['e' + n] = s;", 200},
    {"EventExpandos",
     u"b.onclick = function () { var e = window.event; for (n = 0; n < 200; ++n) e['e' + n] = s; };", 200},
    {"HandlerTexts",
     u"for (n = 0; n < 200; ++n) { var d = document.createElement('div'); b.appendChild(d); d.onclick = s + "
     u"n; }",
     200},
    {"StyleNames", u"for (n = 0; n < 150000; ++n) b.style['zz' + n];", 150000},
    {"CascadedStyles", u"for (n = 0; n < 1000000; ++n) b.currentStyle;", 1000000},
    {"Collections", u"for (n = 0; n < 1000000; ++n) b.childNodes;", 1000000},
    {"SoundSource", u"em.src = s + s + s + s + s; n = 1;", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostMemoryBoundTest, testing::ValuesIn(kBound),
                         [](const testing::TestParamInfo<MemoryCase>& info) {
                           return std::string(info.param.name);
                         });

// What script deletes or replaces makes room for more, over and over.
TEST_F(HostMemoryTest, WhatIsDeletedOrReplacedMakesRoom) {
  LoadPage();
  const char16_t* loops[] = {
      u"for (r = 0; r < 20; ++r) { for (n = 0; n < 6; ++n) b['e' + n] = s + r;"
      u"  for (n = 0; n < 6; ++n) delete b['e' + n]; }",
      u"for (r = 0; r < 20; ++r) { for (n = 0; n < 6; ++n) document['e' + n] = s + r; }",
      u"for (r = 0; r < 300000; ++r) { b['n' + r] = 1; delete b['n' + r]; }",
      u"for (r = 0; r < 100; ++r) { b.onclick = s + r; b.title = s + r; }",
  };
  for (const char16_t* loop : loops) {
    Call(u"eval", {ComVariant(std::u16string_view(loop))});
    EXPECT_EQ(Errors(), "") << U8(loop);
  }
}

// The sources script gives an image are not kept once the page no longer
// holds them: a hundred sources of 2 MB each kept 200 MB.
TEST_F(HostMemoryTest, ImageSourcesAreNotAllKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps books of its own, which mallinfo2 does not see";
#endif
  LoadPage();
  const size_t before = mallinfo2().uordblks;
  Call(u"eval", {ComVariant(std::u16string_view(u"for (r = 0; r < 100; ++r) im.src = s + r;"))});
  EXPECT_EQ(Errors(), "");
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after > before ? after - before : 0, size_t{32} << 20);
}

}  // namespace
}  // namespace page_test
