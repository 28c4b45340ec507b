/*
 * Tests unpack_revision_archive by building tar archives with the test TarBuilder, gzipping them,
 * and comparing a flattened text of the result with an expected string. Success and failure are
 * checked the same way, since show turns an error into its message chain. Table-driven cases cover
 * tar header forms and extensions, entry kinds that are skipped, path and UTF-8 rules, and
 * malformed archives. Separate tests corrupt the gzip framing and push decoding past
 * kMaxArchiveDecodedBytes.
 */
#include "workcopy/archive.h"

#include <gtest/gtest.h>

#include "support/tar_writer.h"

namespace qm {
namespace {

using test::gzip;
using test::TarBuilder;
using test::TarMember;

// Renders a result as "path=text;" per file in SpecFiles' iteration order, or as "error: " plus
// the error chain; an empty archive gives "", so one string comparison checks both contents and
// failures.
std::string show(const Result<SpecFiles>& r) {
  if (!r) return "error: " + r.error().chain();
  std::string out;
  // The expected strings list paths sorted, not in archive order: "one.toml" added before "b.toml"
  // still shows after it.
  for (const auto& [path, text] : *r) out += path + "=" + text + ";";
  return out;
}

// One table row: `tar` is uncompressed archive bytes, gzipped only at the comparison, and `what`
// names the row in a failure message.
struct Case {
  const char* what;
  std::string tar;
  std::string expected;  // show() of the result
};

TEST(UnpackRevisionArchive, ReadsTheFormsOfTar) {
  // 120 + 1 + 90 + 5 = 216 characters, too long for the 100-byte ustar name field, so the path can
  // only come through the GNU long name entry.
  const std::string long_path = std::string(120, 'd') + "/" + std::string(90, 'e') + ".toml";
  const Case cases[] = {
      {"plain files, directories skipped",
       TarBuilder()
           .add({.name = "layers/", .type = '5'})
           .file("layers/a.toml", "x = 1\n")
           .add({.name = "routes/r.toml", .content = "r", .type = '\0'})
           .end()
           .bytes(),
       "layers/a.toml=x = 1\n;routes/r.toml=r;"},
      {"only the end blocks", TarBuilder().end().bytes(), ""},
      {"a clean end without end blocks", TarBuilder().file("a.toml", "a").bytes(), "a.toml=a;"},
      {"ustar prefix joined to the name",
       TarBuilder().add({.name = "b.toml", .content = "b", .prefix = "deep/er"}).end().bytes(), "deep/er/b.toml=b;"},
      {"GNU magic has no prefix",
       TarBuilder().add({.name = "b.toml", .content = "b", .prefix = "ignored", .gnu_magic = true}).end().bytes(),
       "b.toml=b;"},
      {"GNU long name", TarBuilder().gnu_long_name(long_path).file("short", "L").end().bytes(), long_path + "=L;"},
      {"PAX path and size",
       TarBuilder().pax({{"mtime", "1.5"}, {"path", "p/x.toml"}, {"size", "3"}})
           .add({.name = "other.toml", .content = "abc"})
           .end()
           .bytes(),
       "p/x.toml=abc;"},
      {"PAX path wins over a GNU long name",
       TarBuilder().gnu_long_name("gnu.toml").pax({{"path", "pax.toml"}}).file("h.toml", "1").end().bytes(),
       "pax.toml=1;"},
      {"extensions apply to the next entry only",
       TarBuilder().pax({{"path", "one.toml"}}).file("a.toml", "1").file("b.toml", "2").end().bytes(),
       "b.toml=2;one.toml=1;"},
      {"global header skipped and not applied",
       TarBuilder().pax({{"path", "g.toml"}}, 'g').file("a.toml", "1").end().bytes(), "a.toml=1;"},
      {"base-256 size", TarBuilder().add({.name = "n.toml", .content = "256", .base256_size = true}).end().bytes(),
       "n.toml=256;"},
      {"links, devices, fifos, contiguous and sparse files skipped with their data",
       TarBuilder()
           .add({.name = "hard.toml", .content = "h", .type = '1'})
           .add({.name = "x.toml", .content = "s", .type = '2'})
           .add({.name = "c.toml", .type = '3'})
           .add({.name = "b.toml", .type = '4'})
           .add({.name = "f.toml", .type = '6'})
           .add({.name = "seven.toml", .content = "7", .type = '7'})
           .add({.name = "S.toml", .content = "sparse", .type = 'S'})
           .add({.name = "K", .content = "target.toml", .type = 'K'})
           .add({.name = "README.md", .content = "other kinds", .type = 'V'})
           .file("kept.toml", "k")
           .end()
           .bytes(),
       "kept.toml=k;"},
      {"the later of two entries wins", TarBuilder().file("a.toml", "old").file("a.toml", "new").end().bytes(),
       "a.toml=new;"},
      {"a file that is also the folder of another, in either order and apart",
       TarBuilder()
           .file("layers/a.toml/b.toml", "b")
           .file("layers/a.toml.x/c.toml", "c")
           .file("layers/a.toml", "a")
           .end()
           .bytes(),
       "error: the revision archive holds both layers/a.toml and layers/a.toml/b.toml: one path cannot be a file "
       "and a folder"},
      {"an invalid path of a skipped entry does not matter",
       TarBuilder().add({.name = "../evil.toml", .type = '2'}).end().bytes(), ""},
      {"a regular file that is not a spec path", TarBuilder().file("README.md", "r").end().bytes(),
       "error: archive contains an invalid path README.md"},
      {"a hidden segment", TarBuilder().file(".git/x.toml", "r").end().bytes(),
       "error: archive contains an invalid path .git/x.toml"},
      {"an escaping path", TarBuilder().file("../x.toml", "r").end().bytes(),
       "error: archive contains an invalid path ../x.toml"},
      {"an absolute path", TarBuilder().file("/etc/x.toml", "r").end().bytes(),
       "error: archive contains an invalid path /etc/x.toml"},
      {"a NUL inside a PAX path is part of it",
       TarBuilder().pax({{"path", std::string("ok.toml\0/../../x.toml", 21)}}).file("a.toml", "1").end().bytes(),
       "error: archive contains an invalid path " + std::string("ok.toml\0/../../x.toml", 21)},
      {"a NUL inside a long name is part of it",
       TarBuilder().gnu_long_name(std::string("ok.toml\0x", 9)).file("a.toml", "1").end().bytes(),
       "error: archive contains an invalid path " + std::string("ok.toml\0x", 9)},
      {"content that is not UTF-8", TarBuilder().file("latin.toml", "caf\xe9").end().bytes(),
       "error: stream did not contain valid UTF-8"},
      {"a path that is not UTF-8", TarBuilder().file("caf\xe9.toml", "").end().bytes(),
       "error: archive entry path is not valid UTF-8: caf\xef\xbf\xbd.toml"},
      {"a bad checksum", TarBuilder().add({.name = "a.toml", .content = "a", .bad_checksum = true}).end().bytes(),
       "error: archive header checksum mismatch"},
      {"a truncated header", TarBuilder().file("a.toml", "a").raw(std::string(100, 'x')).bytes(),
       "error: truncated archive header"},
      {"a truncated entry", TarBuilder().raw(test::tar_header({.name = "a.toml", .content = "abc"})).raw("ab").bytes(),
       "error: truncated archive entry"},
      {"a malformed PAX record",
       TarBuilder().add({.name = "P", .content = "99 path=x\n", .type = 'x'}).file("a.toml", "1").end().bytes(),
       "error: invalid PAX extended header"},
      {"a PAX size that is no number",
       TarBuilder().pax({{"size", "1e3"}}).file("a.toml", "1").end().bytes(),
       "error: invalid size in PAX extended header"},
  };
  // The loop carries on after a mismatch, so every row is reported, each labelled by `what`.
  for (const Case& c : cases) EXPECT_EQ(show(unpack_revision_archive(gzip(c.tar))), c.expected) << c.what;
}

TEST(UnpackRevisionArchive, GzipFramingIsChecked) {
  // Reused below as the intact stream that the framing cases cut or corrupt.
  std::string body = gzip(TarBuilder().file("a.toml", "a").end().bytes());
  // The second member holds only end blocks, so reading it on adds no file.
  EXPECT_EQ(show(unpack_revision_archive(body + gzip(TarBuilder().end().bytes()))), "a.toml=a;")
      << "a second gzip member is read on";
  std::string bad_crc = body;
  // The gzip trailer is a CRC-32 then a 4-byte length; size - 6 falls inside the CRC, so one
  // flipped bit yields a data check error rather than truncation.
  bad_crc[bad_crc.size() - 6] ^= 1;
  // Dropping the last 4 bytes removes only the length field, which still counts as truncation;
  // trailing "junk" is read as the header of a further member and fails its check.
  const std::pair<std::string, std::string> cases[] = {
      {"", "error: invalid gzip stream: the body is empty"},
      {"plain text", "error: invalid gzip stream: incorrect header check"},
      {body.substr(0, body.size() / 2), "error: truncated gzip stream"},
      {body.substr(0, body.size() - 4), "error: truncated gzip stream"},
      {bad_crc, "error: invalid gzip stream: incorrect data check"},
      {body + "junk", "error: invalid gzip stream: incorrect header check"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(show(unpack_revision_archive(input)), expected);
}

TEST(UnpackRevisionArchive, StopsAtTheDecodedSizeCap) {
  // A header that claims more than the cap fails at once.
  TarMember huge{.name = "big.toml", .base256_size = true};
  // The header carries no content: the size check has to fire before any entry data is needed.
  std::string header = test::tar_header(huge);
  // kMaxArchiveDecodedBytes is 512 << 20 = 536870912, so the claimed size is 536870913.
  uint64_t size = kMaxArchiveDecodedBytes + 1;
  // Writes the size big-endian into bytes 11 down to 1 of the 12-byte size field at offset 124,
  // leaving byte 0 as the builder's base-256 marker.
  for (int i = 11; i >= 1; --i, size >>= 8) header[124 + static_cast<size_t>(i)] = static_cast<char>(size & 0xff);
  // The ustar checksum is summed with its own 8-byte field taken as spaces.
  header.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char buf[8];
  // Six octal digits are enough: 512 bytes of at most 255 sum to 130560, below 8^6 = 262144.
  std::snprintf(buf, sizeof buf, "%06o", sum);
  // Copies the six digits and snprintf's NUL, leaving the field's eighth byte a space.
  header.replace(148, 7, buf, 7);
  EXPECT_EQ(show(unpack_revision_archive(gzip(header))), "error: archive larger than 536870912 bytes");

  // Zeros past the end blocks still count: the stream is decoded to its end.
  std::string mebibyte(size_t{1} << 20, '\0');
  // 513 mebibytes of zeros is one more than the 512 MiB cap; the first zero blocks end the tar,
  // yet the error shows decoding still runs through the rest of the stream.
  EXPECT_EQ(show(unpack_revision_archive(test::gzip_repeated(mebibyte, 513))),
            "error: archive larger than 536870912 bytes");
}

}  // namespace
}  // namespace qm
