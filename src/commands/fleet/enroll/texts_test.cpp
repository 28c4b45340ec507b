// The text builders and readers of the enrollment files.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/os/path.h"

#include "commands/fleet/enroll/writers.h"

namespace qm {
namespace {

using Opt = std::optional<std::string>;

// Without --format, an --out name selects the property list when its final extension is "plist" in
// any letter case and a stem comes before it. An explicit format wins over the name either way, so
// Env with "agent.PLIST" gives false.
TEST(EnrollTexts, PlistFormatByFlagOrExtension) {
  struct Case {
    // nullopt stands for no --format flag at all.
    std::optional<TelegrafFormat> format;
    Opt out;
    bool plist;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {TelegrafFormat::Plist, std::nullopt, true},
      {std::nullopt, "agent.plist", true},
      {std::nullopt, "dir/agent.PLIST", true},
      {std::nullopt, "agent.PList", true},
      {TelegrafFormat::Env, "agent.PLIST", false},
      {std::nullopt, "agent.plist.bak", false},
      {std::nullopt, "agent.plis", false},
      {std::nullopt, ".plist", false},
      {std::nullopt, "plist", false},
      {std::nullopt, "x.plistx", false},
  };
  for (const Case& c : cases) {
    EnrollArgs args;
    args.format = c.format;
    // Only present names are set, so the first two cases run with no --out.
    if (c.out) args.out = *c.out;
    // The streamed name identifies a failing case; "-" marks one with no --out.
    EXPECT_EQ(is_plist_format(args), c.plist) << c.out.value_or("-");
  }
}

// Only a line that starts with "KEY=" at its first column matches, so leading blanks, "export" and
// lower case miss, and "AB=" never matches "A". The value is trimmed of kBlanks on both sides and
// otherwise kept verbatim, quotes included.
TEST(EnrollTexts, EnvFileValueTakesTheFirstLineOfTheKey) {
  const std::tuple<std::string, std::string, Opt> cases[] = {
      {"A=1\nB=2\n", "B", "2"},
      {"A=  padded \t\r\nB=2", "A", "padded"},
      {"AB=1\nA=2\n", "A", "2"},
      {"A=\nA=2\n", "A", std::nullopt},  // an empty first value stops the search
      {" A=1\n", "A", std::nullopt},
      {"export A=1\n", "A", std::nullopt},
      {"a=1\n", "A", std::nullopt},
      {"A=\"quoted\"\n", "A", "\"quoted\""},
      {"A", "A", std::nullopt},
      {"", "A", std::nullopt},
  };
  // The text is streamed so a failure shows which case broke.
  for (const auto& [text, key, want] : cases) EXPECT_EQ(env_file_value(text, key), want) << text;
}

TEST(EnrollTexts, TelegrafTokenFromEnvFileOrPropertyList) {
  // Values from the env form are only trimmed, so "tok&amp;" stays as written. The plist form
  // trims and then unescapes in one pass: " a&lt;&amp;lt;… " gives "a<&lt;\"'>", because
  // "&amp;lt;" decodes to "&lt;" and is not decoded again. Anything other than blanks between
  // </key> and <string>, a blank string, or a missing </string> gives none.
  const std::pair<std::string, Opt> cases[] = {
      {"TELEGRAF_CONTROLLER_TOKEN= tok&amp; \r\n", "tok&amp;"},
      {"X=1\nTELEGRAF_CONTROLLER_TOKEN=a\nTELEGRAF_CONTROLLER_TOKEN=b\n", "a"},
      // An empty env value, or an export in front, falls through to the plist form.
      {"TELEGRAF_CONTROLLER_TOKEN=\nTELEGRAF_CONTROLLER_TOKEN=b\n", std::nullopt},
      {"export TELEGRAF_CONTROLLER_TOKEN=a\n", std::nullopt},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key>\n    <string> a&lt;&amp;lt;&quot;&apos;&gt; </string>", "a<&lt;\"'>"},
      {"TELEGRAF_CONTROLLER_TOKEN=\n<key>TELEGRAF_CONTROLLER_TOKEN</key><string>p</string>", "p"},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key> x <string>p</string>", std::nullopt},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key><string>  </string>", std::nullopt},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key><string>open", std::nullopt},
      {"<key>TELEGRAF_CONTROLLER_TOKEN</key>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_telegraf_token(text), want) << text;
}

TEST(EnrollTexts, EnvTextsFromTheAnswer) {
  // A string "env" member is returned verbatim, even when empty, and the token is then ignored.
  EXPECT_EQ(telegraf_env_text(Json{{"env", ""}, {"token", "t"}}), "");
  EXPECT_EQ(telegraf_env_text(Json{{"env", "X=1"}}), "X=1");
  // When "env" is not a string, the text is built from the members instead; only string members
  // count, so the numeric instance_id 7 leaves its value empty.
  EXPECT_EQ(telegraf_env_text(Json{{"env", 5}, {"token", "t"}, {"instance_id", 7}}),
            "TELEGRAF_CONTROLLER_TOKEN=t\nQUILLMESH_INSTANCE_ID=\n");
  // The agent URL goes in unchanged, trailing slashes included.
  EXPECT_EQ(agent_env_text(Json{{"token", "t"}, {"instance_id", "i-1"}}, "https://a:8444//"),
            "QUILLMESH_SERVER_URL=https://a:8444//\nQUILLMESH_AGENT_TOKEN=t\nQUILLMESH_INSTANCE_ID=i-1\n");
  // An answer that is not an object still gives all three lines, each with an empty value.
  EXPECT_EQ(agent_env_text(Json::array(), "u"), "QUILLMESH_SERVER_URL=u\nQUILLMESH_AGENT_TOKEN=\nQUILLMESH_INSTANCE_ID=\n");
}

// Here the empty token defers to the env text's token, which is trimmed to "a&b<c" and then
// escaped. Both slashes at the end of the URL are dropped before "/agent/v1/telegraf/config" is
// appended. The two TLS paths come from the env text and are written cert first, key second,
// whatever their order there. OTHER is left out.
TEST(EnrollTexts, GoldenPropertyList) {
  Json answer = {{"token", ""},
                 {"instance_id", "i-1"},
                 {"watch_interval", "30s"},
                 {"env", "TELEGRAF_CONTROLLER_TOKEN=  a&b<c  \nQUILLMESH_TLS_KEY=/k.pem\nOTHER=1\n"
                         "QUILLMESH_TLS_CERT=/c.pem\n"}};
  // The quote in the binary path is escaped as &quot; inside its <string>.
  EXPECT_EQ(telegraf_plist_text(answer, "https://qm:8444//", "/opt/t\"b"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.quillmesh.telegraf</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/opt/t&quot;b</string>\n"
            "    <string>--config</string>\n"
            "    <string>https://qm:8444/agent/v1/telegraf/config</string>\n"
            "    <string>--config-url-watch-interval</string>\n"
            "    <string>30s</string>\n"
            "    <string>--config-url-retry-attempts</string>\n"
            "    <string>-1</string>\n"
            "  </array>\n"
            "  <key>EnvironmentVariables</key>\n"
            "  <dict>\n"
            "    <key>TELEGRAF_CONTROLLER_TOKEN</key>\n"
            "    <string>a&amp;b&lt;c</string>\n"
            "    <key>QUILLMESH_INSTANCE_ID</key>\n"
            "    <string>i-1</string>\n"
            "    <key>QUILLMESH_TLS_CERT</key>\n"
            "    <string>/c.pem</string>\n"
            "    <key>QUILLMESH_TLS_KEY</key>\n"
            "    <string>/k.pem</string>\n"
            "  </dict>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  <key>KeepAlive</key>\n"
            "  <true/>\n"
            "  <key>ThrottleInterval</key>\n"
            "  <integer>10</integer>\n"
            "  <key>StandardOutPath</key>\n"
            "  <string>/Library/Logs/quillmesh-telegraf.log</string>\n"
            "  <key>StandardErrorPath</key>\n"
            "  <string>/Library/Logs/quillmesh-telegraf.log</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(EnrollTexts, PropertyListFallbacksAndTokenRoundTrip) {
  // The answer's own values win; the env text fills in; "1m" by default.
  std::string plist = telegraf_plist_text(Json{{"token", "x&<y'"}, {"instance_id", "i-2"},
                                               {"env", "TELEGRAF_CONTROLLER_TOKEN=env\n"}},
                                          "u", kDefaultTelegrafBin);
  // The answer's token beats "env" from the env text, and its apostrophe is escaped as &apos;.
  EXPECT_NE(plist.find("<string>x&amp;&lt;y&apos;</string>"), std::string::npos);
  // With no watch_interval in the answer, the argument after --config-url-watch-interval falls
  // back to 1m.
  EXPECT_NE(plist.find("    <string>1m</string>\n"), std::string::npos);
  EXPECT_NE(plist.find("<string>/usr/local/bin/telegraf</string>"), std::string::npos);
  // No TLS lines in the env text means no QUILLMESH_TLS keys in the dictionary.
  EXPECT_EQ(plist.find("QUILLMESH_TLS"), std::string::npos);
  // Reading back undoes exactly the escaping the writer applied.
  EXPECT_EQ(read_telegraf_token(plist), "x&<y'");

  // A first token line with an empty value ends the search there.
  plist = telegraf_plist_text(Json{{"env", "TELEGRAF_CONTROLLER_TOKEN=\nTELEGRAF_CONTROLLER_TOKEN=late\n"}}, "u", "b");
  // The token is still written, as an empty <string>, and "late" is never used.
  EXPECT_NE(plist.find("<key>TELEGRAF_CONTROLLER_TOKEN</key>\n    <string></string>"), std::string::npos);
}

// Output always uses "\n" endings and ends with one. A marker counts only at the first column; any
// text may follow "# BEGIN quillmesh" on its line. A stray END is kept, an unclosed BEGIN drops
// everything to the end, and every block is removed.
TEST(EnrollTexts, ManagedBlockRemoval) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb\n"},
      {"a\n# BEGIN quillmesh v1\nx\n# END quillmesh\nb\n", "a\nb\n"},
      {"# BEGIN quillmesh\nx\n# END quillmesh\n", ""},
      {"a\n# BEGIN quillmesh\n# END quillmesh\nb\n# BEGIN quillmesh\nc\n# END quillmesh\n", "a\nb\n"},
      {"a\n# END quillmesh\nb\n", "a\n# END quillmesh\nb\n"},
      {"a\n# BEGIN quillmesh\nno end\n", "a\n"},
      {"a\n  # BEGIN quillmesh\n", "a\n  # BEGIN quillmesh\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(remove_managed_block(text), want) << text;
}

// The opening line of a block that runs to the end of the text, whose
// lines the removal would drop.
TEST(EnrollTexts, UnclosedBlockLine) {
  // Lines count from 1 and a "\r\n" ending is one line. An indented BEGIN is no marker, so the END
  // that follows it closes nothing and nothing is reported.
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"", std::nullopt},
      {"a\n# BEGIN quillmesh\nx\n# END quillmesh\nb\n", std::nullopt},
      {"a\n# BEGIN quillmesh\nno end\nb\n", 2},
      {"a\r\n# BEGIN quillmesh v1\r\nx", 2},
      {"# BEGIN quillmesh\n# END quillmesh\nb\n# BEGIN quillmesh\nc\n", 4},
      // One opened inside another ends with it; the first opened the rest.
      {"# BEGIN quillmesh\nx\n# BEGIN quillmesh\ny\n", 1},
      {"# BEGIN quillmesh\n# BEGIN quillmesh\n# END quillmesh\nb\n", std::nullopt},
      {"a\n  # BEGIN quillmesh\n# END quillmesh\n", std::nullopt},
  };
  // The expected line number is compared as an optional, so a block reported where none is
  // unclosed also fails.
  for (const auto& [text, want] : cases) EXPECT_EQ(unclosed_block_line(text), want) << text;
}

// A "\r\n" ending and a missing final newline still pass. Text before the block, a second block
// after text, an unclosed block, plain settings and the empty text are all refused.
TEST(EnrollTexts, ManagedBlockShape) {
  const std::pair<std::string, bool> cases[] = {
      {"# BEGIN quillmesh\nx: 1\n# END quillmesh\n", true},
      {"# BEGIN quillmesh\r\n# END quillmesh", true},
      {"# BEGIN quillmesh\nx\n# END quillmesh\ny\n# BEGIN quillmesh\n# END quillmesh\n", false},
      {"x\n# BEGIN quillmesh\n# END quillmesh\n", false},
      {"# BEGIN quillmesh\nx\n", false},
      {"x: 1\n", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_managed_block(text), want) << text;
}

// An owned key is refused when it is written flat at the first column, whether plain,
// single-quoted or double-quoted, and a trailing comment does not hide it. A top-level "path:" or
// "config:" map is refused with the nested-map message naming that key. When both kinds appear, as
// in the last refused case, the nested-map message is the one expected.
TEST(EnrollTexts, LogstashYmlRefusesOwnedSettings) {
  const std::string kBlock = "# BEGIN quillmesh\npath.config: x\n# END quillmesh\n";
  const std::string kNested =
      "logstash.yml has a nested {0}: map; write its settings flat ({0}.…) so Quillmesh can own path.config, "
      "config.string, config.reload.automatic, config.reload.interval, config.support_escapes";
  auto nested = [&](std::string key) {
    std::string out = kNested;
    // The search restarts from the beginning each time, and 3 is the length of "{0}", so every
    // placeholder is replaced.
    for (size_t at; (at = out.find("{0}")) != std::string::npos;) out.replace(at, 3, key);
    return out;
  };
  const std::pair<std::string, std::string> refused[] = {
      {"path.config: /x\n", "path.config is set in logstash.yml; remove it, Quillmesh sets it"},
      {"config.reload.automatic: true # on\n",
       "config.reload.automatic is set in logstash.yml; remove it, Quillmesh sets it"},
      {"'config.string': x\n", "config.string is set in logstash.yml; remove it, Quillmesh sets it"},
      {"\"config.string\": x\n", "config.string is set in logstash.yml; remove it, Quillmesh sets it"},
      {"path:\n  data: /x\n", nested("path")},
      {"a: 1\nconfig:\n  string: x\npath.config: y\n", nested("config")},
  };
  for (const auto& [yml, message] : refused) {
    Result<std::string> r = check_logstash_yml(yml, kBlock);
    // ASSERT stops this case before r.error() would be read on a success.
    ASSERT_FALSE(r) << yml;
    EXPECT_EQ(r.error().message(), message);
  }
  // Indented, tab-led and commented keys are accepted, as are lines without a colon and other flat
  // path.* keys. An owned key inside an existing managed block is accepted too, since that block
  // is replaced.
  for (std::string yml : {"pipeline.workers: 2\npath.data: /var/lib/logstash\n\"queue.type\": persisted\n",
                          " path.config: /x\n\tpath.config: /x\n# path.config: /x\nno colon here\n",
                          "# BEGIN quillmesh\npath.config: old\n# END quillmesh\n"})
    EXPECT_TRUE(check_logstash_yml(yml, kBlock)) << yml;
}

// The old block is removed and line endings become "\n". A blank line then separates the remaining
// text from the new block, unless the text already ends with one: "a: 1\n\n" gains no third
// newline.
TEST(EnrollTexts, LogstashYmlGetsTheBlockOnce) {
  const std::string kBlock = "# BEGIN quillmesh\nconfig.string: x\n# END quillmesh\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", kBlock},
      {"# BEGIN quillmesh\nold\n# END quillmesh\n", kBlock},
      {"a: 1\r\n# BEGIN quillmesh\r\nold\r\n# END quillmesh\r\nb: 2", "a: 1\nb: 2\n\n" + kBlock},
      {"a: 1\n\n", "a: 1\n\n" + kBlock},
  };
  for (const auto& [yml, want] : cases) {
    Result<std::string> once = check_logstash_yml(yml, kBlock);
    ASSERT_TRUE(once) << yml;
    EXPECT_EQ(*once, want);
    // A second run over the first run's output must give the same text, so the block never
    // doubles.
    EXPECT_EQ(*check_logstash_yml(*once, kBlock), want) << "second run of " << yml;
  }
}

// In this input, the lines setting RUBYOPT, SSL_CERT_FILE and QUILLMESH_CONFIG_URL are dropped
// whether bare, indented or led by one or more "export " words. "export  RUBYOPT" with two spaces
// and the longer name QUILLMESH_CONFIG_URL_OLD stay. The old block goes, "\r" is dropped, and the
// new block is appended with no blank line before it.
TEST(EnrollTexts, EnvFileMergeDropsOwnedVariables) {
  const std::string kEnv = "# BEGIN quillmesh\nRUBYOPT=new\n# END quillmesh\n";
  std::string current =
      "export RUBYOPT=-W0\nRUBYOPT=x\n  export export SSL_CERT_FILE=/x\nexport  RUBYOPT=x\nJAVA_OPTS=-Xmx1g\r\n"
      "QUILLMESH_CONFIG_URL_OLD=1\nQUILLMESH_CONFIG_URL=u\n# BEGIN quillmesh\nkept? no\n# END quillmesh\n";
  std::string want = "export  RUBYOPT=x\nJAVA_OPTS=-Xmx1g\nQUILLMESH_CONFIG_URL_OLD=1\n" + kEnv;
  EXPECT_EQ(merge_env_file(current, kEnv), want);
  EXPECT_EQ(merge_env_file(want, kEnv), want);
  // An empty file gets the block alone.
  EXPECT_EQ(merge_env_file("", kEnv), kEnv);
}

TEST(EnrollTexts, VectorConfigLinesStripped) {
  // Only lines whose first non-blank text starts with "VECTOR_CONFIG=" go; a commented line and a
  // lower-case name stay. Output is "\n"-terminated.
  const std::pair<std::string, std::string> cases[] = {
      {"A=1\n  VECTOR_CONFIG=/old\n# VECTOR_CONFIG=/c\nB=2\n", "A=1\n# VECTOR_CONFIG=/c\nB=2\n"},
      {"A=1\r\nB=2\r\n", "A=1\nB=2\n"},
      {"VECTOR_CONFIG=/a\nVECTOR_CONFIG=/b", ""},
      {"vector_config=/a\n", "vector_config=/a\n"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(strip_vector_config_lines(text), want) << text;
  // The line names the bootstrap path and ends with a newline.
  EXPECT_EQ(format_vector_config_line(), "VECTOR_CONFIG=/etc/vector/quillmesh.toml\n");
}

TEST(EnrollTexts, SystemdArgumentQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"--server.http.listen-addr=0.0.0.0:12345", "--server.http.listen-addr=0.0.0.0:12345"},
      {"a_b.c/d=e:f,g+h@i-J9", "a_b.c/d=e:f,g+h@i-J9"},
      {"two words", "\"two words\""},
      {"a\\b\"c%d$e", "\"a\\\\b\\\"c%%d$$e\""},
      {"${HOME}", "\"$${HOME}\""},
      {"'x'", "\"'x'\""},
      {"", "\"\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(systemd_quote(arg), want) << arg;
}

TEST(EnrollTexts, AlloyDropIn) {
  // The empty ExecStart= clears the unit's own command before the new one is given.
  EXPECT_EQ(alloy_drop_in_text({}, false),
            "# Written by Quillmesh enrollment.\n"
            "[Service]\n"
            "ExecStart=\n"
            "ExecStart=/usr/bin/alloy run /etc/alloy/quillmesh.alloy --storage.path=/var/lib/alloy/data\n");
  // Flags follow the storage path, each passed through systemd_quote, and beyla adds the
  // AmbientCapabilities line.
  EXPECT_EQ(alloy_drop_in_text({"--stability.level=public-preview", "a b"}, true),
            "# Written by Quillmesh enrollment.\n"
            "[Service]\n"
            "ExecStart=\n"
            "ExecStart=/usr/bin/alloy run /etc/alloy/quillmesh.alloy --storage.path=/var/lib/alloy/data "
            "--stability.level=public-preview \"a b\"\n"
            "AmbientCapabilities=CAP_BPF CAP_CHECKPOINT_RESTORE CAP_DAC_READ_SEARCH CAP_NET_RAW CAP_PERFMON "
            "CAP_SYS_PTRACE\n");
}

TEST(EnrollTexts, GroupIdFromTheGroupFile) {
  // The name must match the whole first field, so "vectorx" is not "vector". The id may carry a
  // "+". A "-", an overflow past 2^32-1, trailing letters, an empty id, too few fields, a "\r\n"
  // ending and a last line with no newline each get a case here.
  const std::string kFile = "root:x:0:\nvectorx:x:1:\nvector:x:+998:a,b\nlogstash:x:-1:\nalloy:x:4294967296:\n"
                            "telegraf:x:12a:\nbad\nquill::\nempty:x::\nlast:x:7";
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"root", 0u},          {"vector", 998u},     {"logstash", std::nullopt}, {"alloy", std::nullopt},
      {"telegraf", std::nullopt}, {"bad", std::nullopt}, {"quill", std::nullopt}, {"empty", std::nullopt},
      {"last", 7u},          {"nobody", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(group_id_for_name(kFile, name), want) << name;
  // 4294967295 is the largest accepted id.
  EXPECT_EQ(group_id_for_name("g:x:4294967295:\n", "g"), 4294967295u);
  EXPECT_EQ(group_id_for_name("g:x:1\r\n", "g"), 1u);
}

TEST(EnrollTexts, ReuseCredentials) {
  // The key must be "Authorization" in that case, with " = " around it. The token ends at the
  // first quote after "Bearer ", so the extra quote is ignored. The first matching line wins even
  // when its token is empty, giving "" and not "late".
  const std::pair<std::string, Opt> vector[] = {
      {"[sources.x.auth]\n  Authorization = \"Bearer tok\"\"\r\n", "tok"},
      {"authorization = \"Bearer tok\"\n", std::nullopt},
      {"Authorization = \"Bearer \"\nAuthorization = \"Bearer late\"\n", ""},
      {"Authorization=\"Bearer tok\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : vector) EXPECT_EQ(read_vector_bootstrap_token(text), want) << text;

  const std::pair<std::string, Opt> logstash[] = {
      {"# BEGIN quillmesh\nQUILLMESH_CONFIG_URL=https://qm:8444/agent/v1/logstash/qml_web/pipeline.conf\n", "qml_web"},
      {"  QUILLMESH_CONFIG_URL=qml_x/pipeline.conf \r\n", "qml_x"},
      {"QUILLMESH_CONFIG_URL=https://h/main/pipeline.conf\n", std::nullopt},
      {"QUILLMESH_CONFIG_URL=\"https://h/qml_web/pipeline.conf\"\n", std::nullopt},
      {"export QUILLMESH_CONFIG_URL=https://h/qml_web/pipeline.conf\n", std::nullopt},
      {"QUILLMESH_CONFIG_URL=https://h/qml_/pipeline.conf\n", "qml_"},
      {"QUILLMESH_CONFIG_URL=https://h/qml/pipeline.conf\n", std::nullopt},
      {"QUILLMESH_CONFIG_URL=https://h/qml_web/pipeline.confx\n", std::nullopt},
  };
  for (const auto& [text, want] : logstash) EXPECT_EQ(read_logstash_pipeline_name(text), want) << text;

  const std::pair<std::string, Opt> alloy[] = {
      {"remotecfg {\n  url = \"u\"\n  bearer_token = \"t\\\"1\"\n}\n", "t\"1"},
      {"remotecfg {\n  bearer_token = env(\"T\")\n}\nremotecfg \"b\" {\n  bearer_token = \"second\"\n}\n", "second"},
      {"remotecfg {\n  bearer_token = \"\"\n}\n", ""},
      {"outer {\n  remotecfg {\n    bearer_token = \"nested\"\n  }\n}\n", std::nullopt},
      {"remotecfg {\n  inner {\n    bearer_token = \"nested\"\n  }\n}\n", std::nullopt},
      {"bearer_token = \"top\"\n", std::nullopt},
      {"remotecfg {\n", std::nullopt},
  };
  for (const auto& [text, want] : alloy) EXPECT_EQ(read_alloy_remotecfg_token(text), want) << text;
}

TEST(EnrollTexts, RequestBodyPerKind) {
  CommandContext ctx;
  ctx.cwd = "/work/dir";
  EnrollArgs args;
  args.cert = "c.pem";
  args.key = "/abs/./k.pem";
  args.ca_cert = "./my-ca.pem";
  // arch follows the machine running the test, so it is only checked against the two accepted
  // values and erased from every later body.
  std::string arch = enrollment_body(ctx, args, "h")["arch"].get<std::string>();
  EXPECT_TRUE(arch == "x86_64" || arch == "aarch64") << arch;
  // args is captured by reference, so each call also sees the cert, key and CA resets further
  // down.
  auto body = [&](EnrollKind kind, bool beyla) {
    args.agent = kind;
    args.beyla = beyla;
    Json b = enrollment_body(ctx, args, "h");
    b.erase("arch");
    return b;
  };
#ifdef _WIN32
  // The system's full-path rule puts the current drive in front and "\\"
  // between components.
  const std::string os = "windows";
  // root_name gives the drive, such as "C:", which the expected full paths start with.
  const std::string drive = path_to_utf8(std::filesystem::current_path().root_name());
  const std::string cert = drive + "\\work\\dir\\c.pem", key = drive + "\\abs\\k.pem";
#else
  const std::string os = "linux", cert = "/work/dir/c.pem", key = "/abs/k.pem";
#endif
  // Telegraf sends --cert and --key made absolute against ctx.cwd, with "./" removed. Vector and
  // Alloy pass --ca-cert verbatim, while Logstash sends the fixed CA path it copies to. The
  // Quillmesh agent sends only a version and ignores beyla.
  EXPECT_EQ(body(EnrollKind::Telegraf, false),
            (Json{{"hostname", "h"}, {"os", os}, {"tls_cert", cert}, {"tls_key", key}}));
  EXPECT_EQ(body(EnrollKind::Vector, false), (Json{{"hostname", "h"}, {"os", os}, {"ca_file", "./my-ca.pem"}}));
  EXPECT_EQ(body(EnrollKind::Logstash, false),
            (Json{{"hostname", "h"}, {"os", os}, {"ca_file", "/etc/logstash/quillmesh/ca.pem"}}));
  EXPECT_EQ(body(EnrollKind::Alloy, false),
            (Json{{"hostname", "h"}, {"os", os}, {"ca_file", "./my-ca.pem"}, {"beyla", false}}));
  EXPECT_EQ(body(EnrollKind::QuillmeshAgent, true), (Json{{"hostname", "h"}, {"os", os}, {"version", "1.0.0-rc.9"}}));
  args.cert.reset();
  args.key.reset();
  args.ca_cert.reset();
  // Unset paths become JSON null, not missing members, and Alloy carries beyla either way.
  EXPECT_EQ(body(EnrollKind::Telegraf, false),
            (Json{{"hostname", "h"}, {"os", os}, {"tls_cert", nullptr}, {"tls_key", nullptr}}));
  EXPECT_EQ(body(EnrollKind::Logstash, false), (Json{{"hostname", "h"}, {"os", os}, {"ca_file", nullptr}}));
  EXPECT_EQ(body(EnrollKind::Alloy, true),
            (Json{{"hostname", "h"}, {"os", os}, {"ca_file", nullptr}, {"beyla", true}}));
}

}  // namespace
}  // namespace qm
