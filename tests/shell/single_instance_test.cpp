// The listener side of the single-instance protocol, with real sockets in a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "shell/headless_shell.h"
#include "shell/single_instance.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace nolu::shell {
namespace {
using namespace std::chrono_literals;

// The socket and its lock share one folder, so each test has an address of its own and cannot meet
// a running instance.
InstanceAddress path_address(const testing::TempDir& dir) {
  InstanceAddress address;
  address.name = (dir / "single-instance.sock").string();
  address.lock_path = dir / "single-instance.lock";
  return address;
}

// Connects to `address` and returns the connected socket (the caller writes and closes).
UniqueFd connect_raw(const InstanceAddress& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The structure was zeroed, which leaves a NUL after the copied path.
  std::memcpy(sa.sun_path, address.name.data(), address.name.size());
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0) << std::strerror(errno);
  return fd;
}

void send_raw(const InstanceAddress& address, std::string_view bytes) {
  UniqueFd fd = connect_raw(address);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error; without it SIGPIPE would end
    // the whole test program.
    ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the listener may close first (oversized messages)
    // A send may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Binds the guessable abstract name "nolu-single-instance-<uid>", as another user could.
UniqueFd squat_abstract_name() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string name = "nolu-single-instance-" + std::to_string(::geteuid());
  // The first byte of sun_path stays zero, which is how Linux marks an abstract name; the name
  // itself starts one byte later.
  std::memcpy(sa.sun_path + 1, name.data(), name.size());
  // The length covers the family field, the leading zero and the name only. In an abstract name
  // every counted byte is significant, so passing the full structure size would bind a different
  // name padded with zeros.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // If the name is already taken, an empty descriptor comes back and the test goes on, since the
  // name is then held by someone else anyway.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(fd.get(), 1) != 0) fd.reset();
  return fd;
}

// Whether the listener has closed its end of `fd`.
bool closed_by_listener(const UniqueFd& fd) {
  char byte;
  // Peeks without waiting and without consuming. Zero bytes means that the peer closed in order,
  // EAGAIN that the connection is still open with nothing to read, and other errors, such as a
  // reset, count as closed.
  ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

const std::string kGood = R"({"args":["/usr/bin/nolu","nolu://auth/callback?code=x"],"cwd":"/home/u"})";

// Runs a real listener against a HeadlessShell that records events and window calls. The listener
// works beside the test, so tests wait for an event count before they read what was recorded.
class ListenerTest : public ::testing::Test {
 protected:
  void start(InstanceAddress address, ConnectionLimits limits = {}) {
    address_ = std::move(address);
    // Binding comes first and is a step of its own; the bound listener is then moved into the
    // serving side together with the shell that gets the events.
    auto listener = bind_instance_listener(address_);
    ASSERT_TRUE(listener.ok()) << listener.error();
    ASSERT_TRUE(start_single_instance_listener(std::move(listener).value(), shell_, limits).ok());
  }
  // Sends the good message and waits for its event: every message sent before it has been handled.
  void send_good_and_wait(std::size_t expected_events) {
    send_raw(address_, kGood);
    ASSERT_TRUE(shell_->wait_for_events(kSingleInstanceEvent, expected_events, 10s));
    wait_for_raises(expected_events);
  }
  // The raise follows the event; waiting for it keeps the listener idle when the test ends.
  void wait_for_raises(std::size_t events) {
    // Without a main window nothing is raised, and waiting for calls would run into the 10 s
    // limit. Otherwise each event brings three calls: unminimize, show and set_focus.
    if (!shell_->window("main")) return;
    (void)testing::wait_until([&] { return shell_->window_calls().size() >= 3 * events; }, 10s);
  }

  testing::TempDir dir_;
  std::shared_ptr<HeadlessShell> shell_ = HeadlessShell::create();
  InstanceAddress address_;
};

TEST_F(ListenerTest, ForwardedLaunchEmitsEventThenRaisesMain) {
  start(path_address(dir_));
  ASSERT_TRUE(forward_to_instance(address_, kGood).ok());
  ASSERT_TRUE(shell_->wait_for_events(kSingleInstanceEvent, 1, 10s));
  auto events = shell_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, kGood);
  wait_for_raises(1);
  EXPECT_EQ(shell_->window_calls(), (std::vector<std::string>{"main:unminimize", "main:show", "main:set_focus"}));
}

TEST_F(ListenerTest, MessagesThatDoNotReadAreDroppedAndLaterOnesServed) {
  start(path_address(dir_));
  struct Case {
    std::string bytes;
    bool reads;
  };
  // Trailing white space still reads, a second JSON value after the first does not. Missing args
  // and a repeated cwd are refused, while an unknown extra key is tolerated.
  const std::vector<Case> cases = {
      {"", false},
      {kGood + "  \n", true},
      {kGood + " {}", false},
      {R"({"cwd":"/x"})", false},
      {R"({"args":["a"],"cwd":"/x","extra":1})", true},
      {R"({"args":["a"],"cwd":"/x","cwd":"/y"})", false},
      {"not json", false},
  };
  // Counts the events so far: each case adds one for the good message sent after it, and one more
  // if its own bytes read. Over the seven cases that makes 1, 3, 4, 5, 7, 8 and 9, so the message
  // with the extra key is the sixth event, at index 5.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    send_raw(address_, c.bytes);
    if (c.reads) ++expected;
    send_good_and_wait(++expected);
    // A broken message that was taken after all would make the count one too high.
    EXPECT_EQ(shell_->events().size(), expected);
  }
  // The extra key is not passed on: the event is written from the record.
  EXPECT_EQ(shell_->events()[5].payload_json, R"({"args":["a"],"cwd":"/x"})");
}

TEST_F(ListenerTest, StalledPeerDoesNotBlockTheNextLaunch) {
  // The limits are the largest message in bytes and the time one connection may take.
  start(path_address(dir_), ConnectionLimits{64 * 1024, 300ms});
  UniqueFd stalled = connect_raw(address_);
  // Sends the first 8 bytes of a message and then keeps the socket open, so the listener sees
  // neither a full record nor an end.
  ASSERT_EQ(::send(stalled.get(), "{\"args\":", 8, MSG_NOSIGNAL), 8);
  send_good_and_wait(1);
  EXPECT_EQ(shell_->events().size(), 1u);
}

TEST_F(ListenerTest, ManyIdlePeersDoNotDelayAForwardedLaunch) {
  start(path_address(dir_));
  // Holds the sockets open until the test ends; dropping a UniqueFd would close its connection and
  // the peer would no longer be idle.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_raw(address_));
  ASSERT_TRUE(forward_to_instance(address_, kGood).ok());
  // Served one after another, the idle peers would hold the launch back for 100 x 2 s.
  EXPECT_TRUE(shell_->wait_for_events(kSingleInstanceEvent, 1, 5s));
  wait_for_raises(1);
}

TEST_F(ListenerTest, BeyondTheCapTheOldestPeersAreClosed) {
  // The third limit caps the open connections at 4. The 60 s deadline is far longer than the test,
  // so a closed peer can only have been closed by the cap.
  start(path_address(dir_), ConnectionLimits{64 * 1024, 60s, 4});
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect_raw(address_));
  send_good_and_wait(1);  // accepted after every idle peer
  std::vector<bool> closed;
  for (const auto& fd : idle) closed.push_back(closed_by_listener(fd));
  // Ten idle peers with a cap of 4 leave 10 - 4 = 6 to be closed, and these are the six that
  // connected first.
  EXPECT_EQ(closed, (std::vector<bool>{true, true, true, true, true, true, false, false, false, false}));
}

TEST_F(ListenerTest, StalledPeerIsClosedAtItsDeadline) {
  start(path_address(dir_), ConnectionLimits{64 * 1024, 200ms});
  UniqueFd stalled = connect_raw(address_);
  ASSERT_EQ(::send(stalled.get(), "{\"args\":", 8, MSG_NOSIGNAL), 8);
  pollfd p{stalled.get(), POLLIN, 0};
  // A close by the other end makes the socket readable, so poll wakes at the 200 ms deadline; the
  // 10 s bound only keeps a failing test from hanging.
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the listener kept the stalled peer";
  EXPECT_TRUE(closed_by_listener(stalled));
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(ListenerTest, OversizedMessageIsDropped) {
  start(path_address(dir_));
  // Valid JSON apart from its size of a little over 10 MiB, so only the size limit can cause it to
  // be dropped.
  std::string huge = R"({"args":[")" + std::string(10 * 1024 * 1024, 'a') + R"("],"cwd":"/x"})";
  std::thread sender([&] { send_raw(address_, huge); });
  sender.join();
  send_good_and_wait(1);
  EXPECT_EQ(shell_->events().size(), 1u);
  EXPECT_EQ(shell_->events()[0].payload_json, kGood);
}

TEST_F(ListenerTest, MessageAtTheSizeLimitReads) {
  start(path_address(dir_));
  std::string prefix = R"({"args":[")", suffix = R"("],"cwd":"/x"})";
  // The prefix has 10 bytes and the suffix 14, so 65536 - 24 = 65512 letters fill the message to
  // exactly 64 KiB.
  std::string exact = prefix + std::string(64 * 1024 - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(exact.size(), 64u * 1024u);
  ASSERT_TRUE(forward_to_instance(address_, exact).ok());
  ASSERT_TRUE(shell_->wait_for_events(kSingleInstanceEvent, 1, 10s));
  wait_for_raises(1);
  EXPECT_EQ(shell_->events()[0].payload_json, exact);
  // One byte more is refused on the sending side. A trailing space would read as JSON, so the size
  // alone decides.
  EXPECT_FALSE(forward_to_instance(address_, exact + " ").ok()) << "the listener would drop it";
}

TEST_F(ListenerTest, WithoutMainWindowOnlyTheEventIsSent) {
  // Closed before the listener starts, so no launch can still find the window.
  shell_->close_window("main");
  start(path_address(dir_));
  send_good_and_wait(1);
  EXPECT_TRUE(shell_->window_calls().empty());
}

TEST_F(ListenerTest, OtherUsersAreDroppedSilently) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start(path_address(dir_));
  // The private folder alone keeps other users out; open it to reach the uid checks.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(address_.name, std::filesystem::perms::all);
  // The child changes its uid for good, which is why this takes a process of its own. It leaves
  // through _exit, so that it does not run the test program's exit handlers: 0 means forwarded, 2
  // that the uid could not be changed, 3 that forwarding failed.
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    ::_exit(forward_to_instance(address_, kGood).ok() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the sender checks the listener's uid too";
  // Only this launch gives an event, so nothing from the other user was passed on.
  send_good_and_wait(1);
  EXPECT_EQ(shell_->events().size(), 1u);
}

TEST(SingleInstanceAddress, PathSocketIsOwnedThroughItsLock) {
  testing::TempDir dir;
  auto address = path_address(dir);
  {
    auto first = bind_instance_listener(address);
    ASSERT_TRUE(first.ok()) << first.error();
    // The second bind fails while the first listener lives, although the socket file alone could
    // be replaced: the lock decides who owns the address.
    EXPECT_FALSE(bind_instance_listener(address).ok());
    // With close-on-exec set, a program started by this one does not inherit the socket and keep
    // it open.
    EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);
  }
  // The socket file is left behind, as after a crash; the next start takes it over.
  EXPECT_TRUE(std::filesystem::exists(address.name));
  // The first listener ended with the block above and gave up its lock, so the leftover file does
  // not stand in the way.
  auto again = bind_instance_listener(address);
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST(SingleInstanceAddress, ForwardingFailsWithoutListener) {
  testing::TempDir dir;
  auto address = path_address(dir);
  EXPECT_FALSE(forward_to_instance(address, kGood).ok());
  auto first = bind_instance_listener(address);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->address(), address.name);
  // Assigning an empty listener destroys the bound one, which ends the instance but leaves its
  // socket file on disk.
  first = InstanceListener();
  EXPECT_FALSE(forward_to_instance(address, kGood).ok()) << "the socket file of an ended instance";
}

TEST(SingleInstanceAddress, FallbackBindsAFreshAbstractName) {
  auto a = bind_fallback_listener();
  auto b = bind_fallback_listener();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->address(), b->address());
  // The @ is the usual way to write the leading zero byte of an abstract name as text.
  EXPECT_EQ(a->address().front(), '@');
}

TEST(SingleInstanceAddress, RuntimeFolderSocket) {
  // Puts the runtime folder under a temporary home, as the expected .run path shows, so the
  // address does not depend on the user's session.
  testing::TempHome home;
  auto address = instance_address();
  ASSERT_TRUE(address.ok()) << address.error();
  EXPECT_EQ(address->name, (home.path() / ".run/nolu/single-instance.sock").string());
  EXPECT_EQ(address->lock_path, home.path() / ".run/nolu/single-instance.lock");
}

TEST_F(ListenerTest, WithoutRuntimeFolderThePrivateCacheFolderServes) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.unset("XDG_RUNTIME_DIR");
  // Kept in a variable so that the abstract name stays taken through the whole test.
  UniqueFd squatter = squat_abstract_name();
  auto address = instance_address();
  ASSERT_TRUE(address.ok()) << address.error();
  const auto folder = home.path() / ".cache/nolu/tmp";
  EXPECT_EQ(address->name, (folder / "single-instance.sock").string());
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the check on the next line.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later launch reaches the first one there, whoever holds a name elsewhere.
  start(*address);
  // Works the address out afresh, as a second process would, instead of reusing the first one.
  ASSERT_TRUE(forward_to_instance(*instance_address(), kGood).ok());
  ASSERT_TRUE(shell_->wait_for_events(kSingleInstanceEvent, 1, 10s));
  wait_for_raises(1);
  EXPECT_EQ(shell_->events()[0].payload_json, kGood);
}

TEST(SingleInstanceAddress, AFolderThatIsNotPrivateGivesNoAddress) {
  testing::TempHome home;
  testing::ScopedEnv env;
  env.unset("XDG_RUNTIME_DIR");
  std::filesystem::create_directories(home.path() / ".cache/nolu");
  // The link leads to a real folder of the same user, so it is being a link that rules the folder
  // out.
  std::filesystem::create_directory_symlink(home.path(), home.path() / ".cache/nolu/tmp");
  EXPECT_FALSE(instance_address().ok());
}

TEST(SingleInstancePayload, CompactArgsFirstWithEscapes) {
  // Quotes, the newline and the control byte 0x1f are escaped, while the slash and the é pass
  // through as they are; no spaces are written.
  EXPECT_EQ(serialize_single_instance_payload({"/bin/nolu", "a \"b\"\n\x1f/é"}, "/w"),
            "{\"args\":[\"/bin/nolu\",\"a \\\"b\\\"\\n\\u001f/é\"],\"cwd\":\"/w\"}");
  EXPECT_EQ(serialize_single_instance_payload({}, ""), R"({"args":[],"cwd":""})");
}

TEST(SingleInstancePayload, InvalidUtf8ArgumentsAreStillForwarded) {
  char program[] = "/bin/nolu";
  char bad[] = "x\xff";
  char* argv[] = {program, bad};
  auto args = launch_args_as_text(2, argv);
  ASSERT_EQ(args.size(), 2u);
  // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, whose UTF-8 form is EF BF
  // BD. The argument keeps its place and the count stays 2.
  EXPECT_EQ(args[1], "x\xEF\xBF\xBD");
}

TEST(SingleInstancePayload, UnreadableCurrentFolderIsEmpty) {
  testing::TempDir dir;
  auto gone = dir / "gone";
  std::filesystem::create_directory(gone);
  // The current folder belongs to the whole process, so it is kept here and set back at the end
  // for the tests that follow.
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(gone);
  // Linux lets a process remove the folder it stands in; asking for the current folder then fails,
  // and the text is empty.
  std::filesystem::remove(gone);
  EXPECT_EQ(current_dir_as_text(), "");
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace nolu::shell
