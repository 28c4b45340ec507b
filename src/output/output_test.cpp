/*
 * Checks the output layer by writing into in-memory streams and comparing the exact text. Tables
 * are checked both as built strings and as they come out on a stream that does or does not act as
 * a terminal. Cells, pointers and timestamps are checked as single values. The writers are checked
 * for line handling, JSON mode, failure reporting and escaping. show_tables_as sets process-wide
 * state, so the test that changes it sets it back to none before it ends.
 */
#include "output/output.h"

#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "base/text.h"

namespace qm {
namespace {

// Reads a case's JSON text. Every case passes text that parses.
Json parse(std::string_view text) { return json::parse(text).value(); }

// A command context whose two streams are memory writers. The raw pointers stay valid only as long
// as `ctx` owns the writers. `terminal` makes both streams act as a terminal at once.
struct Streams {
  CommandContext ctx;
  MemoryWriter* out;
  MemoryWriter* err;
  explicit Streams(bool terminal = false) {
    auto o = std::make_unique<MemoryWriter>(terminal);
    auto e = std::make_unique<MemoryWriter>(terminal);
    out = o.get();
    err = e.get();
    ctx.stdout = std::move(o);
    ctx.stderr = std::move(e);
  }
};

// "a" is padded to the width of NAME (4) plus two blanks, so "x" starts at index 6, under SERVER.
TEST(Table, AlignsColumnsByCharactersAndTrimsTheEnd) {
  EXPECT_EQ(render_table({"NAME", "SERVER"}, {{"a", "x"}, {"bbb", "y"}}),
            "NAME  SERVER\na     x\nbbb   y\n");
  // An empty last cell leaves no blanks; é is one character wide.
  EXPECT_EQ(render_table({"A", "B", "C"}, {{"é", "", ""}, {"xy", "z ", ""}}),
            "A   B   C\né\nxy  z\n");
  // With no rows, only the header line is written.
  EXPECT_EQ(render_table({"ONLY"}, {}), "ONLY\n");
  // Trailing Unicode white space (here U+3000) goes too.
  EXPECT_EQ(render_table({"A"}, {{"v\u3000"}}), "A\nv\n");
}

// The width counts the ellipsis too: "runner-1" at 6 keeps five characters and adds "…". At width
// 1 only the ellipsis fits, and at width 0 nothing does.
TEST(Table, CutCellsEndInAnEllipsisByCharacters) {
  const std::tuple<const char*, size_t, const char*> cases[] = {
      {"runner", 6, "runner"},  {"runner", 7, "runner"}, {"runner-1", 6, "runne\u2026"},
      {"äöüßé", 3, "äö\u2026"}, {"ab", 1, "\u2026"},     {"ab", 0, ""},
      {"", 0, ""},
  };
  for (const auto& [cell, width, cut] : cases) EXPECT_EQ(cut_cell(cell, width), cut) << cell << " " << width;
}

// A name a server chose cannot start a row of its own, on a terminal or
// off it; on a terminal it cannot turn the rest of its row around either.
TEST(Table, ServerNamesCannotSplitOrTurnARow) {
  std::string table = render_table({"NAME", "OWNER"}, {{"web\nfake  root", "ops"}, {"a\u202eb", "x"}});
  EXPECT_EQ(table, "NAME" + std::string(16, ' ') + "OWNER\n"
                   "web\\u{a}fake  root  ops\n"
                   "a\u202eb" + std::string(17, ' ') + "x\n");
  // Off a terminal the built table is written unchanged, bidi control included.
  Streams pipe;
  ASSERT_TRUE(write_stdout(pipe.ctx, table));
  EXPECT_EQ(pipe.out->text(), table);
  // On a terminal every bidi and direction mark comes out escaped, but U+200D is kept as it is.
  Streams tty(true);
  ASSERT_TRUE(write_stdout(tty.ctx, "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u061c\u200d"));
  EXPECT_EQ(tty.out->text(), "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}"
                             "\\u{200e}\\u{200f}\\u{61c}\u200d");
}

// On a terminal a cell is as wide as it is shown: the column after a cell
// shown escaped (as text, or as JSON's escapes) starts under its header.
// Off a terminal the cells' characters count, as written.
TEST(Table, CellsAreMeasuredAsShown) {
  // Each row has a different kind of cell shown escaped on a terminal: C1 and bidi controls, ESC
  // with an invalid byte, and a line feed.
  const std::vector<TableRow> rows = {{"a\u009bb\u202ec", "n1"}, {"\x1b[2J\xff", "n2"}, {"web\n1", "n3"}};
  const std::optional<TerminalEscapes> shown_as[] = {std::nullopt, TerminalEscapes::Text, TerminalEscapes::Json};
  for (const std::optional<TerminalEscapes>& shown : shown_as) {
    SCOPED_TRACE(shown ? (*shown == TerminalEscapes::Json ? "json" : "text") : "off a terminal");
    // show_tables_as must be set before render_table, since the widths are fixed when the table is
    // built.
    show_tables_as(shown);
    Streams streams(shown.has_value());
    if (shown == TerminalEscapes::Json) streams.out->use_json_escapes();
    ASSERT_TRUE(write_stdout(streams.ctx, render_table({"ID", "NAME"}, rows)));
    std::vector<std::string> lines;
    // Splits on line feeds. This relies on every line, the last included, ending in one.
    for (std::string_view text = streams.out->text(); !text.empty(); text.remove_prefix(text.find('\n') + 1))
      lines.emplace_back(text.substr(0, text.find('\n')));
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string name = "n" + std::to_string(i);
      // A row's name starts after as many shown scalars as NAME does in the header, which is what
      // keeps the column in line.
      EXPECT_EQ(count_scalars(lines[i].substr(0, lines[i].find(name))), count_scalars(lines[0].substr(0, lines[0].find("NAME"))))
          << streams.out->text();
    }
    // A cell cut to its column is cut as shown.
    EXPECT_EQ(cut_cell("a\u009bbcdef", 6), !shown                             ? "a\u009bbcd\u2026"
                                            : shown == TerminalEscapes::Text ? "a\\u{9\u2026"
                                                                             : "a\\u00\u2026");
  }
  // Resets the global mode so that later tests measure byte for byte.
  show_tables_as(std::nullopt);
  EXPECT_EQ(render_table({"ID", "NAME"}, rows),
            "ID" + std::string(9, ' ') + "NAME\n"
            "a\u009bb\u202ec" + std::string(6, ' ') + "n1\n"
            "\x1b[2J\xff" + std::string(6, ' ') + "n2\n"
            "web\\u{a}1  n3\n");
}

// Only the header's column gets a width. The extra cells are joined by two blanks and get no
// padding of their own.
TEST(Table, RowWithMoreCellsThanHeadersStaysInBounds) {
  EXPECT_EQ(render_table({"A"}, {{"aaa", "b", "c"}}), "A\naaa  b  c\n");
}

// Empty values of every kind show as "-", but an empty display_name shows as itself. An object
// without display_name lists key=value by key order, with nested values given the same way.
TEST(Cells, ValueRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "-"},
      {"true", "yes"},
      {"false", "no"},
      {"42", "42"},
      {"-1.5", "-1.5"},
      {"\"\"", "-"},
      {"\"text\"", "text"},
      {"[]", "-"},
      {"{}", "-"},
      {R"(["a", true, null])", "a,yes,-"},
      {R"({"display_name": "Prod", "id": 7})", "Prod"},
      {R"({"display_name": "", "id": 7})", ""},
      {R"({"id": 7, "env": "x"})", "env=x,id=7"},
      {R"({"a": {"b": [1, 2]}})", "a=b=1,2"},
  };
  for (const auto& [input, cell] : cases) EXPECT_EQ(value_to_cell(parse(input)), cell) << input;
}

// Keys starting with '/' are JSON Pointers: "~1" stands for '/', and indices must have no leading
// zero.
TEST(Cells, KeysPointersAndTimes) {
  Json item = parse(R"({"spec": {"name": "n", "a/b": 1, "list": [10, 20]},
                        "created_at": "2025-03-04T05:06:07.123456+00:00",
                        "short_at": "2024-01-02T03:04:05",
                        "odd_at": "2024-01-02 03:04:05.999Z",
                        "wide_at": "2024-01-02T03:04:0é5Z"})");
  EXPECT_EQ(cell_text(item, "/spec/name"), "n");
  EXPECT_EQ(cell_text(item, "spec"), "a/b=1,list=10,20,name=n");
  EXPECT_EQ(cell_text(item, "/spec/a~1b"), "1");
  EXPECT_EQ(cell_text(item, "/spec/list/1"), "20");
  // A missing member, an index past the end, "01", the unknown escape "~2" and a step into a
  // string all give "-".
  for (const char* nowhere : {"missing", "/spec/none", "/spec/list/2", "/spec/list/01", "/spec/~2", "/spec/name/x"})
    EXPECT_EQ(cell_text(item, nowhere), "-") << nowhere;
  // An item that is not an object has no members, so it gives "-" too.
  EXPECT_EQ(cell_text(parse("[1]"), "name"), "-");

  EXPECT_EQ(time_cell_text(item, "created_at"), "2025-03-04T05:06:07Z");
  // 19 bytes is under the 20 needed, so the text is left as it is. In odd_at, index 10 holds a
  // blank, not 'T'.
  EXPECT_EQ(time_cell_text(item, "short_at"), "2024-01-02T03:04:05");
  EXPECT_EQ(time_cell_text(item, "odd_at"), "2024-01-02 03:04:05.999Z");
  // A cut at byte 19 would split é: the text is kept whole.
  EXPECT_EQ(time_cell_text(item, "wide_at"), "2024-01-02T03:04:0é5Z");
  // A text already in whole seconds with "Z" comes back unchanged: cut at byte 19, then "Z"
  // appended.
  EXPECT_EQ(time_cell_text(parse(R"({"t": "2024-01-02T03:04:05Z"})"), "t"), "2024-01-02T03:04:05Z");
}

// The offset is subtracted: 05:06:07 at -07:30 becomes 05:06:07 + 7:30 = 12:36:07Z. The fraction
// is dropped, and second 60 is kept.
TEST(Cells, TimestampsWithAnOffsetAreShownInUtc) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-04T05:06:07+02:00", "2025-03-04T03:06:07Z"},
      {"2025-03-04T05:06:07.5-07:30", "2025-03-04T12:36:07Z"},
      {"2025-03-04T05:06:07-00:00", "2025-03-04T05:06:07Z"},
      // Across a day, a month, a year, and a leap day.
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2024-12-31T23:30:00.999-01:00", "2025-01-01T00:30:00Z"},
      {"2024-02-28T22:00:00-03:00", "2024-02-29T01:00:00Z"},
      {"2023-02-28T22:00:00-03:00", "2023-03-01T01:00:00Z"},
      {"2016-12-31T23:59:60+01:00", "2016-12-31T22:59:60Z"},
      {"2025-03-04t05:06:07+02:00", "2025-03-04T03:06:07Z"},
      // Not timestamps with an offset: cut as before.
      {"2025-03-04T05:06:07+0200", "2025-03-04T05:06:07Z"},
      {"2025-02-30T05:06:07+02:00", "2025-02-30T05:06:07Z"},
      {"2025-03-04T24:06:07+02:00", "2025-03-04T24:06:07Z"},
      {"2025-03-04T05:06:07.+02:00", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07+24:00", "2025-03-04T05:06:07Z"},
      {"0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00Z"},
      {"2025-03-04 05:06:07+02:00", "2025-03-04 05:06:07+02:00"},
  };
  // The second block is texts that fail the offset rules: an offset without its colon, a date or
  // hour out of range, a fraction without digits, offset 24:00, and year 0000. These are only cut
  // at byte 19. A blank in place of 'T' leaves the text whole.
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(time_cell_text(Json{{"t", text}}, "t"), shown) << text;
}

// CREATED is as wide as the cut time, 20 characters. The item without those members shows "-" for
// both.
TEST(Table, FromItems) {
  static constexpr Column kColumns[] = {{"NAME", "name"}, {"CREATED", "created_at"}, {"KIND", "/spec/kind"}};
  Json items = parse(R"([{"name": "a", "created_at": "2024-01-02T03:04:05.999Z", "spec": {"kind": "k"}},
                         {"name": "bb"}])");
  EXPECT_EQ(table_from_items(items, kColumns),
            "NAME  CREATED               KIND\n"
            "a     2024-01-02T03:04:05Z  k\n"
            "bb    -                     -\n");
  // An object is not an array, so only the headers are written, each as wide as itself.
  EXPECT_EQ(table_from_items(parse(R"({"items": []})"), kColumns), "NAME  CREATED  KIND\n");
}

TEST(Fields, AlignsValuesAfterTheLongestLabel) {
  // "description:" is 12 characters, so "id:" gets ten blanks and both values start at index 13. A
  // value's later lines are not indented.
  EXPECT_EQ(format_fields({{"id", "7"}, {"description", "x"}}), "id:          7\ndescription: x\n");
  EXPECT_EQ(format_fields({}), "");
  EXPECT_EQ(format_fields({{"a", ""}, {"b", "two\nlines"}}), "a: \nb: two\nlines\n");
}

// A last line without a line feed gets one. With drop_cr only a "\r" right before a line feed
// goes, so a final "\r" stays.
TEST(Fields, IndentLines) {
  const struct {
    const char* text;
    bool drop_cr;
    const char* expected;
  } cases[] = {
      {"", false, ""},
      {"a\nb\n", false, "  a\n  b\n"},
      {"a\n\nb", false, "  a\n  \n  b\n"},
      {"a\r\nb\r", true, "  a\n  b\r\n"},
      {"a\r\n", false, "  a\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(indent_lines(c.text, c.drop_cr), c.expected) << c.text;
}

TEST(Writers, LinesJsonAndOutcomes) {
  Streams s;
  ASSERT_TRUE(write_stdout_line(s.ctx, "a"));
  // Members come out sorted, indented by two, and an empty array stays "[]".
  ASSERT_TRUE(print_json_pretty(s.ctx, parse(R"({"b": [], "a": {"x": 1}})")));
  ASSERT_TRUE(print_outcome(s.ctx, nullptr, "created team a"));
  EXPECT_EQ(s.out->text(), "a\n{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": []\n}\ncreated team a\n");

  // A line never runs on from text that left its line open; on each stream
  // of its own, on a terminal too.
  for (bool terminal : {false, true}) {
    Streams r(terminal);
    ASSERT_TRUE(write_stdout_line(r.ctx, "first"));
    // This leaves the line open. The next line then first gets a line feed on stdout, while
    // stderr, which has its own state, gets none before "note".
    ASSERT_TRUE(write_stdout(r.ctx, "page text"));
    write_stderr_line(r.ctx, "note");
    ASSERT_TRUE(write_stdout_line(r.ctx, "wrote shot.png"));
    ASSERT_TRUE(write_stdout(r.ctx, "more\n"));
    ASSERT_TRUE(print_outcome(r.ctx, nullptr, "done"));
    // An empty write adds nothing, and an empty line still ends in a line feed.
    ASSERT_TRUE(write_stdout(r.ctx, ""));
    ASSERT_TRUE(write_stdout_line(r.ctx, ""));
    EXPECT_EQ(r.out->text(), "first\npage text\nwrote shot.png\nmore\ndone\n\n");
    EXPECT_EQ(r.err->text(), "note\n");
  }

  Streams j;
  j.ctx.json = true;
  // In JSON mode a null value prints {"ok": true}. The message is not printed in either call.
  ASSERT_TRUE(print_outcome(j.ctx, nullptr, "deleted pin"));
  ASSERT_TRUE(print_outcome(j.ctx, parse(R"({"id": 3})"), "deleted pin"));
  EXPECT_EQ(j.out->text(), "{\n  \"ok\": true\n}\n{\n  \"id\": 3\n}\n");
}

// Every stdout writer reports the failed write as its status. The stderr line has no status and
// must simply not stop the test.
TEST(Writers, FailuresOfStandardOutputAreReturnedAndOfStandardErrorIgnored) {
  Streams s;
  s.out->fail_writes();
  s.err->fail_writes();
  EXPECT_FALSE(write_stdout_line(s.ctx, "x"));
  EXPECT_FALSE(print_json_pretty(s.ctx, Json(1)));
  EXPECT_FALSE(print_outcome(s.ctx, nullptr, "m"));
  write_stderr_line(s.ctx, "still fine");
}

TEST(Writers, TerminalShowsControlCharactersEscaped) {
  const char* hostile = "name\x1b]0;owned\x07\tok\r\n\xc2\x9b" "2J \x7f é \xff";
  Streams pipe;
  ASSERT_TRUE(write_stdout(pipe.ctx, hostile));
  EXPECT_EQ(pipe.out->text(), hostile);

  Streams tty(true);
  ASSERT_TRUE(write_stdout(tty.ctx, hostile));
  write_stderr_line(tty.ctx, "\x1b[31mred");
  EXPECT_EQ(tty.out->text(), "name\\u{1b}]0;owned\\u{7}\tok\\u{d}\n\\u{9b}2J \\u{7f} é \\xff");
  EXPECT_EQ(tty.err->text(), "\\u{1b}[31mred\n");
}

// JSON mode's standard output on a terminal escapes what a terminal must
// not get in JSON's own form, so the text reads back as the same value and
// holds nothing a terminal would act on; off a terminal it is unchanged.
TEST(Writers, JsonOnATerminalStaysJson) {
  // Control, bidi and C1 characters sit in a value and in a key, next to é and an emoji that must
  // stay raw.
  const Json value = parse(R"({"name": "a\u009b2J\u007f\u202eb\u2066\u061c\u200f\u001b]0;t\u0007 \u00e9 \ud83d\ude00",
                               "\u0085key": ["\u0080", "\t\n"]})");
  Streams pipe;
  ASSERT_TRUE(print_json_pretty(pipe.ctx, value));
  Streams tty(true);
  tty.out->use_json_escapes();
  ASSERT_TRUE(print_json_pretty(tty.ctx, value));
  EXPECT_EQ(tty.out->text(),
            "{\n"
            "  \"name\": \"a\\u009b2J\\u007f\\u202eb\\u2066\\u061c\\u200f\\u001b]0;t\\u0007 \u00e9 \U0001F600\",\n"
            "  \"\\u0085key\": [\n"
            "    \"\\u0080\",\n"
            "    \"\\t\\n\"\n"
            "  ]\n"
            "}\n");
  // The escaped text parses back to the same value, and terminal_safe finds nothing left to change
  // in it.
  EXPECT_EQ(parse(tty.out->text()), value);
  EXPECT_EQ(terminal_safe(tty.out->text()), tty.out->text());
  EXPECT_EQ(parse(pipe.out->text()), value);
  EXPECT_NE(pipe.out->text(), tty.out->text());
}

// A text of one line stays one line on a terminal, whatever a server put in
// it: a line feed shows as in a table cell. Off a terminal it is written
// byte for byte. An error's advice, the program's own, keeps its line.
TEST(Writers, OneLineTextsStayOneLineOnATerminal) {
  const std::string forged = "403 denied\nlogged in to https://evil.example as admin; context prod";
  const struct {
    Error error;
    std::string on_pipe, on_terminal;
  } cases[] = {
      {Error(forged),
       "error: " + forged + "\n",
       "error: 403 denied\\u{a}logged in to https://evil.example as admin; context prod\n"},
      {Error("archive contains an invalid path ../a\n\rb").context("pulling r3"),
       "error: pulling r3: archive contains an invalid path ../a\n\rb\n",
       "error: pulling r3: archive contains an invalid path ../a\\u{a}\\u{d}b\n"},
      {Error("cannot reach https://q over TLS: bad\nforged").attach(ErrorAdvice{"If the server uses a private CA."}),
       "error: cannot reach https://q over TLS: bad\nforged\nIf the server uses a private CA.\n",
       "error: cannot reach https://q over TLS: bad\\u{a}forged\nIf the server uses a private CA.\n"},
  };
  for (const auto& c : cases) {
    MemoryWriter pipe, tty(true);
    write_error(pipe, c.error);
    write_error(tty, c.error);
    EXPECT_EQ(pipe.text(), c.on_pipe);
    EXPECT_EQ(tty.text(), c.on_terminal);
  }
  MemoryWriter tty(true);
  // The writer is left mid-line, so write_one_line first ends that line, keeps the leading blanks
  // and escapes the line feed.
  ASSERT_TRUE(tty.write_all("open"));
  ASSERT_TRUE(tty.write_one_line("  a\nb"));
  EXPECT_EQ(tty.text(), "open\n  a\\u{a}b\n");
}

TEST(Writers, WaitingGoesThroughTheContextsWriters) {
  // The transport names no server and fails every request.
  struct NoServer final : ApiTransport {
    std::optional<std::string> server() const override { return std::nullopt; }
    Result<ApiResponse> do_send(ApiRequest, CtrlCFuture*) override { return Error("no server"); }
  };
  Streams tty(true);
  tty.ctx.api = std::make_shared<NoServer>();
  WaitContext wait = wait_context(tty.ctx);
  // The id is written through the context's terminal stdout, so its ESC comes out escaped like any
  // other line.
  ASSERT_TRUE(print_answer_id(wait, parse(R"({"id": "op\u001b[2J"})")));
  EXPECT_EQ(tty.out->text(), "op\\u{1b}[2J\n");
}

}  // namespace
}  // namespace qm
