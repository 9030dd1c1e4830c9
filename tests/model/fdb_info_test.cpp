// FDB information and entry maintenance: the header readers, the description in memory, the stored
// description rewritten in place, passwords, and attaching damaged entries.
#include <fstream>
#include <iterator>
#include <random>

#include "model_fixture.h"
#include "voqhost/message_severity.h"

namespace model_test {
namespace {

using Bytes = std::vector<char>;

// Header record position in an entry written natively: the 24-byte representation header and the
// 4-byte header length word come first.
constexpr std::size_t kHeader = 28;

// Fixture for tests that work on an entry's raw bytes: an entry is written natively, read back
// through read_bytes, changed, stored with write_bytes and then attached through the model, so the
// byte offsets used below must match the native layout.
class FdbInfo : public ModelTest {
 protected:
  // Finds the file whatever case its name has on disk, by comparing upper-cased copies; member
  // itself must therefore be passed in upper case. Returns an empty path when nothing matches. The
  // unsigned char cast matters because toupper is undefined for negative char values.
  fs::path entry_file(const std::string& member) {
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string stem = e.path().stem().string(), ext = e.path().extension().string();
      for (auto* s : {&stem, &ext})
        for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (stem == member && ext == ".FDB") return e.path();
    }
    return {};
  }
  // An entry that doesn't exist gives an empty vector, since the stream fails to open. The "no
  // such entry" case below relies on this: empty before and empty after compare equal.
  Bytes read_bytes(const std::string& member) {
    std::ifstream in(entry_file(member), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void write_bytes(const std::string& member, const Bytes& bytes) {
    // An existing file is overwritten under the name it already has, so that a case-sensitive file
    // system doesn't end up with two files for one member.
    const fs::path path = entry_file(member).empty() ? dir_ / (member + ".fdb") : entry_file(member);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Bytes put in place by hand stand for an entry written by another program: no checksums.
    fs::remove(path.string() + ".sum");
  }
  // Needs an attached FDB. The check is EXPECT rather than ASSERT because a fatal assertion can't
  // be used in a function that returns a value.
  std::string description() {
    Args a{out_text()};
    EXPECT_EQ(call("_GET_DESCRIPTION_", a), 0);
    return a[0].text;
  }
};

TEST_F(FdbInfo, HeaderReaders) {
  ledger_fdbs();
  small_fdb();
  ASSERT_EQ(attach("MLIB.LEDGER"), 0);
  Args type{out_number()}, created{out_number()};
  ASSERT_EQ(call("_GET_FDB_TYPE_", type), 0);
  EXPECT_EQ(type[0].number, 1);
  ASSERT_EQ(call("_GET_CREATION_DATE_", created), 0);
  // EXPECT_EQ takes its operands by reference, and a reference can't bind to a packed field.
  const double stored_created = record()->fdb->header.created;  // a packed field: copied first
  EXPECT_EQ(created[0].number, stored_created);
  EXPECT_GT(created[0].number, 0);
  // The text comes back padded to the full field: 6 characters plus 194 blanks make 200.
  EXPECT_EQ(description(), "Ledger" + std::string(194, ' '));
  ASSERT_EQ(attach("MLIB.CONSOL"), 0);
  ASSERT_EQ(call("_GET_FDB_TYPE_", type), 0);
  EXPECT_EQ(type[0].number, 2);
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  // A blank description is the exception to the padding: one blank comes back, not 200.
  EXPECT_EQ(description(), " ") << "an all-blank description";
  const std::string long_text(250, 'd');
  ASSERT_EQ(call("_SET_DESCRIPTION_", {txt(long_text)}), 0);
  // Of the 250 characters set, the first 200 are kept.
  EXPECT_EQ(description(), std::string(200, 'd'));
  // Attaching an empty name detaches the current FDB, which sets up the failures expected in the
  // loop.
  ASSERT_EQ(attach(""), 0);
  for (const char* method :
       {"_GET_FDB_TYPE_", "_GET_CREATION_DATE_", "_GET_DESCRIPTION_", "_SET_DESCRIPTION_"}) {
    MessageRecorder recorder;
    EXPECT_EQ(call(method, {std::string(method) == "_SET_DESCRIPTION_" ? txt("x") : out_number()}), -1)
        << method;
    // Fatal, because the next line dereferences what find returns.
    ASSERT_TRUE(recorder.has(voq::msg146::kNoFdbAttached)) << method;
    EXPECT_EQ(recorder.find(voq::msg146::kNoFdbAttached)->inserts, std::vector<std::string>{method});
  }
}

TEST_F(FdbInfo, StoredDescriptionIsRewrittenInPlace) {
  small_fdb();
  const Bytes before = read_bytes("SMALL");
  // A result of 0 proves little here, as the failing calls in the next test return 0 too; the byte
  // comparison is the real evidence.
  ASSERT_EQ(call("_SET_FDB_DESCRIPTION_", {txt("MLIB.SMALL"), txt(""), txt("Second quarter")}), 0);
  const Bytes after = read_bytes("SMALL");
  // Must be fatal: the loop indexes both buffers by the size of the first.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The description fills bytes 32 to 231 of the header record, which is 60 to 259 in the file.
    // Bytes 59 and 260 are already compared, so a write that runs one byte over either edge is
    // caught.
    if (i >= kHeader + 32 && i < kHeader + 232) continue;
    ASSERT_EQ(before[i], after[i]) << "byte " << i;
  }
  EXPECT_EQ(std::string(after.data() + kHeader + 32, 14), "Second quarter");
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  EXPECT_EQ(description(), "Second quarter" + std::string(186, ' '));
}

// Every failure logs its cause as an error and ends with _HANDLE_ERROR_ (code -1, a blank text: no
// out-of-memory text after the cause), result 0, and the entry as it was.
TEST_F(FdbInfo, StoredDescriptionFailuresLeaveTheEntry) {
  small_fdb("LOCKED", "pw");
  small_fdb("OLD");
  Bytes old = read_bytes("OLD");
  const int32_t previous = 61201;
  // The version word directly follows the description: 32 + 200 = 232 in the header record, byte
  // 260 in the file.
  std::memcpy(old.data() + kHeader + 232, &previous, 4);
  write_bytes("OLD", old);
  struct Case {
    const char* what;
    Args args;
    int catalog, number;
  };
  // A catalog of 0 means that no particular message is required; the case must still log at least
  // one error.
  const Case cases[] = {
      {"previous version", {txt("MLIB.OLD"), txt(""), txt("new")}, 583, 114},
      {"wrong password", {txt("MLIB.LOCKED"), txt("nope"), txt("new")}, 0, 0},
      {"password too long", {txt("MLIB.LOCKED"), txt("ninechars"), txt("new")}, 583, 97},
      {"no such entry", {txt("MLIB.NONE"), txt(""), txt("new")}, 0, 0},
  };
  for (const Case& c : cases) {
    // Drops the five characters of "MLIB.", so "MLIB.OLD" becomes "OLD".
    const std::string member = std::string(c.args[0].text).substr(5);
    const Bytes before = read_bytes(member);
    MessageRecorder recorder;
    // The model is shared by the cases, so the count is reset to make the expected 1 apply to this
    // call alone.
    model_->error_count = 0;
    Args args = c.args;
    EXPECT_EQ(call("_SET_FDB_DESCRIPTION_", args), 0) << c.what;
    EXPECT_EQ(model_->error_count, 1) << c.what;
    EXPECT_EQ(model_->last_error_code, -1) << c.what;
    EXPECT_EQ(model_->last_error_text, "") << c.what;
    if (c.catalog) {
      EXPECT_TRUE(recorder.has(c.catalog, c.number)) << c.what << "\n" << recorder.dump();
    }
    int errors = 0;
    for (const HostMessage& m : recorder.messages()) errors += host_severity_of(m) == MessageSeverity::kError;
    EXPECT_GE(errors, 1) << c.what << ": the cause is told\n" << recorder.dump();
    EXPECT_FALSE(recorder.has(voq::msg146::kOutOfMemory)) << c.what << "\n" << recorder.dump();
    EXPECT_EQ(recorder.dump().find("Out of memory"), std::string::npos) << c.what << "\n" << recorder.dump();
    EXPECT_EQ(read_bytes(member), before) << c.what;
    // The rejected password must not leak into the log. Just one case passes it, but the check is
    // harmless for the others.
    EXPECT_EQ(recorder.dump().find("ninechars"), std::string::npos);
  }
}

TEST_F(FdbInfo, Passwords) {
  small_fdb();
  // The arguments are the entry, its current password and the new one; blank stands for no
  // password.
  ASSERT_EQ(call("_SET_PASSWORDS_", {txt("MLIB.SMALL"), txt(""), txt("newpw")}), 0);
  EXPECT_EQ(attach("MLIB.SMALL"), -1);
  EXPECT_EQ(table(), "") << "the entry now needs the password";
  EXPECT_EQ(attach("MLIB.SMALL", {num(0), txt("newpw")}), 0);
  EXPECT_EQ(table(), "MLIB.SMALL");
  ASSERT_EQ(attach(""), 0);
  MessageRecorder recorder;
  // Neither failing call may change the stored password. The later call that removes it proves
  // this, since it still gets in with "newpw".
  EXPECT_EQ(call("_SET_PASSWORDS_", {txt("MLIB.SMALL"), txt("badpw"), txt("other")}), -1);
  EXPECT_EQ(call("_SET_PASSWORDS_", {txt("MLIB.SMALL"), txt("newpw"), txt("muchtoolong")}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kPasswordTooLong));
  // Taken after both failures, so it covers wrong, too long and valid passwords alike.
  const std::string log = recorder.dump();
  for (const char* secret : {"newpw", "badpw", "other", "muchtoolong"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_EQ(call("_SET_PASSWORDS_", {txt("MLIB.SMALL"), txt("newpw"), txt("")}), 0);
  EXPECT_EQ(attach("MLIB.SMALL"), 0);
  EXPECT_EQ(table(), "MLIB.SMALL") << "a blank second password removes it";
}

// Damaged entries: each attach fails with a message and leaves the model detached; nothing crashes.
TEST_F(FdbInfo, DamagedEntriesFailWithAMessage) {
  small_fdb();
  const Bytes good = read_bytes("SMALL");
  // Both helpers overwrite bytes in host order without a bounds check, so the offset plus 4 or 8
  // must lie inside the buffer.
  auto put32 = [](Bytes& b, std::size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto put64 = [](Bytes& b, std::size_t at, double v) { std::memcpy(b.data() + at, &v, 8); };
  // 28 + 896 = 924 in the file.
  constexpr std::size_t kDim = kHeader + 896;  // the first dimension record
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // The cases cover truncation, counts that are negative or huge, and offsets or lengths that
  // point outside the entry. A count of 1 << 30 no longer fits in 32 bits once multiplied by 4, so
  // a size check done in int could wrap. The lambdas capture put32 and put64 by reference and must
  // not outlive this test.
  const Case cases[] = {
      {"empty entry", [](Bytes& b) { b.clear(); }},
      {"cut in the header", [](Bytes& b) { b.resize(kHeader + 100); }},
      {"cut in the first dimension", [](Bytes& b) { b.resize(kDim + 200); }},
      {"cut in the engine data", [](Bytes& b) { b.resize(b.size() - 20); }},
      {"representation header byte 0 above 24", [](Bytes& b) { b[0] = 25; }},
      {"header length word", [&](Bytes& b) { put32(b, 24, 100000); }},
      {"version", [&](Bytes& b) { put32(b, kHeader + 232, 12345); }},
      {"dimension count negative", [&](Bytes& b) { put32(b, kHeader + 240, -3); }},
      {"dimension count huge", [&](Bytes& b) { put32(b, kHeader + 240, 1 << 30); }},
      {"member count huge", [&](Bytes& b) { put32(b, kDim + 32, 1 << 30); }},
      {"member count negative", [&](Bytes& b) { put32(b, kDim + 32, -1); }},
      {"label width huge", [&](Bytes& b) { put32(b, kDim + 36, 1 << 24); }},
      {"label table length", [&](Bytes& b) { put32(b, kDim + 56, 1 << 29); }},
      {"engine data beyond the end", [&](Bytes& b) { put64(b, kHeader + 332, 1e12); }},
      {"engine data length", [&](Bytes& b) { put64(b, kHeader + 348, -5); }},
      {"trie head", [](Bytes& b) { std::fill(b.end() - 24, b.end(), '\xff'); }},
  };
  for (const Case& c : cases) {
    // Starts from the good bytes again, so that each case shows the effect of one kind of damage.
    Bytes bytes = good;
    c.damage(bytes);
    write_bytes("BAD", bytes);
    MessageRecorder recorder;
    EXPECT_EQ(attach("MLIB.BAD"), -1) << c.what;
    EXPECT_FALSE(recorder.messages().empty()) << c.what;
    EXPECT_EQ(table(), "") << c.what << "\n" << recorder.dump();
    EXPECT_EQ(record()->fdb, nullptr) << c.what;
  }
  // Random byte flips: an attach either succeeds or fails with a message; reads never crash.
  std::mt19937 random(18);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes = good;
    // The mask ranges from 1 to 255 and is never 0, so each flip changes its byte: 0x41 with mask
    // 0x01 becomes 0x40. Two flips may still hit the same position.
    for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
    write_bytes("BAD", bytes);
    MessageRecorder recorder;
    const int attached = attach("MLIB.BAD");
    // The result must agree with the state. This also catches a failed attach that leaves the FDB
    // of an earlier round in place: fdb would be set, 0 expected and -1 returned.
    EXPECT_EQ(attached, record()->fdb == nullptr ? -1 : 0) << "round " << round;
    if (record()->fdb == nullptr) {
      EXPECT_FALSE(recorder.messages().empty()) << "round " << round;
      continue;
    }
    // The damage got past attach, so the reads walk the altered data. Their results are ignored
    // because changed bytes may give different values or an error; what counts is that the calls
    // return.
    Args values{num(make_list({{"ACCOUNT", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
    call("_GET_VALUES_", values);
    Args list{txt("ACCOUNT"), num(make_list({})), out_number()};
    call("_GET_DIM_VALUES_", list);
  }
}

}  // namespace
}  // namespace model_test
