/*
 * Checks the page from its raw template to the script calls made for it. The template tests pin
 * what the later ones build on: a single insertion point, inside the one script element, in valid
 * UTF-8. The fixture test puts a file, or something that can't be read, where the last address is
 * kept, runs it through AddressStore, startingAddress and pageHTML, and compares the page with the
 * template cut at the insertion point. It works under XDG_CONFIG_HOME, which must be set before
 * the tests run. The remaining tests compare generated script calls with their full expected text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config/last_ip.h"
#include "text/utf8.h"
#include "ui/page.h"
#include "ui/page_calls.h"

namespace qwibit {
namespace {

namespace fs = std::filesystem;

// Moves on by one byte after a hit, so overlapping matches count: "{{{" holds "{{" twice. A count
// of one therefore rules out a longer run of braces too.
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Shows bytes readably in failure messages (invalid UTF-8 included).
std::string visible(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : s) {
    // Where char is signed, a byte such as 0xE4 would be negative and index kHex out of range. As
    // unsigned it splits into 14 and 4 and shows as "\xe4".
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

TEST(PageTemplate, HoldsOneInsertionPointAsTheInitialIPValue) {
  // Braces are counted apart from the placeholder's name, so an action of any other name fails
  // here as well. The full line shows that the placeholder is the whole right side of the
  // assignment: what replaces it must be a complete JavaScript expression.
  EXPECT_EQ(count(pageTemplate, "{{"), 1u);
  EXPECT_EQ(count(pageTemplate, "}}"), 1u);
  EXPECT_EQ(count(pageTemplate, "const initialIP = {{.InitialIP}};\n"), 1u);

  // The insertion point stands inside the page's one script element.
  const std::size_t open = pageTemplate.find("<script>");
  const std::size_t close = pageTemplate.find("</script>");
  const std::size_t at = pageTemplate.find(kInitialIPPlaceholder);
  // Without the closing ">", this also counts script tags that carry attributes. A string that
  // find() misses gives npos, the largest value, so the order checks below fail for it.
  EXPECT_EQ(count(pageTemplate, "<script"), 1u);
  EXPECT_EQ(count(pageTemplate, "</script>"), 1u);
  EXPECT_LT(open, at);
  EXPECT_LT(at, close);
}

TEST(PageTemplate, HoldsNoComments) {
  // A plain search knows no context: "//" inside a URL or a string in the template fails too.
  for (const std::string_view opener : {"<!--", "/*", "//"}) {
    EXPECT_EQ(pageTemplate.find(opener), std::string_view::npos) << "found " << opener;
  }
}

TEST(PageTemplate, IsValidUtf8WithoutNul) {
  EXPECT_TRUE(isValidUtf8(pageTemplate));
  // NUL is valid UTF-8, so the check above does not rule it out.
  EXPECT_EQ(pageTemplate.find('\0'), std::string_view::npos);
}

TEST(PageTemplate, IsTheSourceFileByteForByte) {
  std::ifstream in(QWIBIT_PAGE_SOURCE, std::ios::binary);
  ASSERT_TRUE(in) << QWIBIT_PAGE_SOURCE;
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(pageTemplate.size(), source.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both pages in full; the sizes
  // above give the first hint.
  EXPECT_TRUE(pageTemplate == source);
}

// A template must hold the exact placeholder once and no other "{{". Closing braces on their own
// are ordinary text.
TEST(RenderPage, ReplacesTheOneInsertionPointOrFails) {
  const struct {
    const char* name;
    std::string_view tmpl;
    bool ok;
    std::string_view page;
  } cases[] = {
      {"alone", "{{.InitialIP}}", true, R"("x")"},
      {"between text", "a = {{.InitialIP}};", true, R"(a = "x";)"},
      {"lone closing braces are text", "}} {{.InitialIP}} }}", true, R"(}} "x" }})"},
      {"missing", "const initialIP = ;", false, ""},
      {"empty template", "", false, ""},
      {"other action first", "{{.Other}} {{.InitialIP}}", false, ""},
      {"other action after", "{{.InitialIP}} {{.Other}}", false, ""},
      {"twice", "{{.InitialIP}}{{.InitialIP}}", false, ""},
      {"spaced action", "{{ .InitialIP }}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is passed as a finished literal, quotes included, and goes into the page
    // unchanged. Escaping has to happen before renderPage.
    const Result<std::string> page = renderPage(c.tmpl, R"("x")");
    ASSERT_EQ(page.has_value(), c.ok) << (page ? *page : page.error().text);
    if (c.ok) {
      EXPECT_EQ(*page, c.page);
    } else {
      EXPECT_FALSE(page.error().text.empty());
    }
  }
}

// Gives the test an empty settings folder and helpers that put different things at last_ip.txt.
class PageHTML : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Must come before the path is built from the pointer. A fatal failure here skips the test
    // body, but TearDown still runs, with dir_ empty.
    ASSERT_NE(config, nullptr);
    dir_ = fs::path(config) / "devadedozavure";
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line ends and invalid bytes as given. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  void save(std::string_view content) {
    fs::create_directories(dir_);
    std::ofstream out(dir_ / "last_ip.txt", std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good());
  }
  // Reading a directory fails for root too, which taking away permission bits would not ensure.
  void saveUnreadable() { fs::create_directories(dir_ / "last_ip.txt"); }
  // What must never hang the start or exhaust its memory: a FIFO with no
  // writer, a link to an endless device, a file far larger than an address.
  void saveHostile(std::string_view kind) {
    fs::create_directories(dir_);
    const fs::path file = dir_ / "last_ip.txt";
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "/dev/zero") {
      fs::create_symlink("/dev/zero", file);
    } else {
      // The temporary stream closes at the end of this statement, so the address is in the file
      // before it grows to 64 * 1,048,576 bytes. The file starts with a usable address, so an
      // empty result shows that it was refused as a whole.
      std::ofstream(file, std::ios::binary) << "192.168.1.10";
      fs::resize_file(file, 64 << 20);  // sparse: cheap to make, costly to read
    }
  }

  fs::path dir_;
};

TEST_F(PageHTML, WritesTheSavedAddressAsTheOnlyChange) {
  enum Saved { kNoFile, kFile, kUnreadable, kHostile };
  const struct {
    const char* name;
    Saved saved;
    // The bytes to save, or for kHostile the kind that saveHostile makes. Unused for the other
    // two.
    std::string_view content;
    std::string_view literal;
  } cases[] = {
      {"no file", kNoFile, "", R"("")"},
      {"empty file", kFile, "", R"("")"},
      {"only white space", kFile, " \t\n", R"("")"},
      // A directory where the file should be: the read fails.
      {"unreadable", kUnreadable, "", R"("")"},
      {"a FIFO", kHostile, "fifo", R"("")"},
      {"a link to /dev/zero", kHostile, "/dev/zero", R"("")"},
      {"64 MiB", kHostile, "big", R"("")"},
      {"plain address", kFile, "192.168.1.10", R"("192.168.1.10")"},
      {"trimmed on reading", kFile, " 10.0.0.7:5051\r\n", R"("10.0.0.7:5051")"},
      {"quote and backslash", kFile, R"(1.2"3\4)", R"("1.2\"3\\4")"},
      {"closing script tag", kFile, "</script><script>alert(1)</script>",
       R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"ampersand", kFile, "a&amp;b", R"("a\u0026amp;b")"},
      {"line separators inside", kFile, "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"controls inside", kFile,
       "a\tb\x01"
       "c",
       R"("a\tb\u0001c")"},
      {"invalid UTF-8", kFile, "1.2\xff.3\xc3", R"("1.2\ufffd.3\ufffd")"},
      {"non-ASCII stays raw", kFile, "手机 ü/", "\"手机 ü/\""},
  };
  const std::size_t at = pageTemplate.find(kInitialIPPlaceholder);
  ASSERT_NE(at, std::string_view::npos);
  const std::string_view before = pageTemplate.substr(0, at);
  const std::string_view after = pageTemplate.substr(at + kInitialIPPlaceholder.size());

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + visible(c.content));
    // The case before may have left a directory, a FIFO or a link under the same name, which would
    // block or break the next write. A link is removed itself, not its target.
    fs::remove_all(dir_);
    if (c.saved == kFile) save(c.content);
    if (c.saved == kUnreadable) saveUnreadable();
    if (c.saved == kHostile) saveHostile(c.content);

    ::testing::internal::CaptureStderr();
    // A new store for each case, so that no address carries over from the one before.
    AddressStore store(ipConfigPath());
    const std::string page = pageHTML(startingAddress(store));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A file that can't be read counts as no address, said in one line.
    if (c.saved == kUnreadable || c.saved == kHostile) {
      EXPECT_TRUE(err.starts_with("qwibit-keyboard: read " + (dir_ / "last_ip.txt").string() + ": ")) << err;
      EXPECT_EQ(count(err, "\n"), 1u) << err;
      EXPECT_TRUE(err.ends_with("\n")) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // Keeps the unsigned subtraction below from wrapping around; it must stay an ASSERT.
    ASSERT_GE(page.size(), before.size() + after.size());
    EXPECT_TRUE(std::string_view(page).starts_with(before));
    EXPECT_TRUE(std::string_view(page).ends_with(after));
    const std::string_view literal =
        std::string_view(page).substr(before.size(), page.size() - before.size() - after.size());
    EXPECT_EQ(visible(literal), visible(c.literal));
    EXPECT_TRUE(isValidUtf8(page));
    EXPECT_EQ(page.find('\0'), std::string::npos);
    // Put in unescaped, the "closing script tag" case would bring this to three.
    EXPECT_EQ(count(page, "</script>"), 1u);
  }
}

TEST(PageCalls, PhonesFoundHandsThePageDataNeverMarkup) {
  using enum PhoneMark;
  const struct {
    std::vector<ListedPhone> phones;
    std::string script;
  } cases[] = {
      {{}, "phonesFound([])"},
      {{{"Pixel 8", "192.0.2.7:5050", unencrypted}, {"iPhone", "https://[2001:db8::7]:5051", paired}},
       R"(phonesFound([{"name":"Pixel 8","address":"192.0.2.7:5050","mark":"unencrypted"},)"
       R"({"name":"iPhone","address":"https://[2001:db8::7]:5051","mark":"paired"}]))"},
      {{{"a", "https://192.0.2.1:5051", fresh}, {"a", "https://192.0.2.66:5051", nameClash}},
       R"(phonesFound([{"name":"a","address":"https://192.0.2.1:5051","mark":"new"},)"
       R"({"name":"a","address":"https://192.0.2.66:5051","mark":"name-clash"}]))"},
      // Quotes, markup and the line separators that would end a script
      // string stay inside the literal.
      {{{"\"</script><img onerror=x>\u2028'", "1.2.3.4:1", unencrypted}},
       R"(phonesFound([{"name":"\"\u003c/script\u003e\u003cimg onerror=x\u003e\u2028'","address":"1.2.3.4:1",)"
       R"("mark":"unencrypted"}]))"},
      // What the finder shows of controls and invalid bytes is sent as it is.
      {{{"a\\u001b\xef\xbf\xbd", "1.2.3.4:1", unencrypted}},
       R"(phonesFound([{"name":"a\\u001b\xef\xbf\xbd","address":"1.2.3.4:1","mark":"unencrypted"}]))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible(phonesFoundScript(c.phones)), visible(c.script));
  }
}

// A page made again after its web process ended: the page as at the start,
// with the address saved now, and one more script element last in the body.
TEST(PageHTMLWith, AddsOneScriptAtTheEndOfTheBody) {
  const struct {
    bool realtime;
    std::string text;
    std::uint64_t returns;
    std::uint64_t reads;
    std::string script;
  } cases[] = {
      {false, "", 0, 0, R"(restorePage(false, "", 0, 0))"},
      {true, "hello 世界\n", 3, 5, R"(restorePage(true, "hello 世界\n", 3, 5))"},
      // Nothing in the text can end the script element or its string.
      {true, "</script><b>\"\u2028", 12, 1, R"(restorePage(true, "\u003c/script\u003e\u003cb\u003e\"\u2028", 12, 1))"},
  };
  const std::string plain = pageHTML("10.0.0.7");
  // The last "</body>" is the one that closes the page.
  const std::size_t body = plain.rfind("</body>");
  ASSERT_NE(body, std::string::npos);
  for (const auto& c : cases) {
    const std::string script = restorePageScript(c.realtime, c.text, c.returns, c.reads);
    EXPECT_EQ(script, c.script);
    // With no "<" at all, the call can neither close its script element nor open a tag.
    EXPECT_EQ(script.find('<'), std::string::npos);
    const std::string page = pageHTMLWith("10.0.0.7", script);
    // The semicolon and the script tags come from pageHTMLWith, not from restorePageScript.
    // Everything else must equal the plain page for the same address.
    EXPECT_EQ(page, plain.substr(0, body) + "<script>" + c.script + ";</script>\n" + plain.substr(body));
  }
}

}  // namespace
}  // namespace qwibit
