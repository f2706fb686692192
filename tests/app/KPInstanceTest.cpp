// One running copy: a second launch hands its request to the first and exits
// 0, whichever of the two is this test; a crashed copy's socket is replaced,
// never obeyed; launches at the same moment leave exactly one running copy;
// the socket is the user's alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "KPInstance.h"
#include "KTChild.h"
#include "KTFd.h"

using namespace std::chrono_literals;

namespace {

class InstanceTest : public ::testing::Test {
  protected:
    QString socket() const { return dir.path() + "/kn.sock"; }

    std::unique_ptr<KTChild> peer(const std::string& request = "show") {
        std::string error;
        auto child =
            KTChild::spawn({KT_INSTANCE_PEER, socket().toStdString(), request}, {}, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }

    // Runs this process's main loop until the child ends; its exit status.
    std::optional<int> serveUntilEnd(KTChild& child) {
        std::optional<int> status;
        if (!QTest::qWaitFor([&] { return (status = child.wait(0ms)).has_value(); }, 20000))
            return std::nullopt;
        return status;
    }

    // A raw client of the running copy's socket, as any program of the user could open.
    KTFd rawPeer() const {
        KTFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        return fd;
    }

    QTemporaryDir dir;
};

// Whether the running copy has closed its end: the stream ends, or is reset
// when the copy left unread what the peer sent.
bool closedByTheOtherEnd(int fd) {
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST_F(InstanceTest, ASecondLaunchHandsItsRequestToThisRunningCopyAndExitsZero) {
    KPInstance first(socket());
    std::vector<QByteArray> requests;
    first.setOnRequest([&](const QByteArray& r) { requests.push_back(r); });
    std::string error;
    ASSERT_EQ(first.claim("show", &error), KPInstance::Claim::First) << error;

    for (const char* asked : {"show", "show"}) {
        auto second = peer(asked);
        EXPECT_EQ(serveUntilEnd(*second), 0);
        EXPECT_EQ(second->readLine(5s), "handed");
    }
    EXPECT_EQ(requests, (std::vector<QByteArray>{"show", "show"}));
    EXPECT_TRUE(first.listening());
}

TEST_F(InstanceTest, APeerThatSendsNothingOrGarbageNeitherBlocksNorReachesTheRunningCopy) {
    KPInstance first(socket());
    std::vector<QByteArray> requests;
    first.setOnRequest([&](const QByteArray& r) { requests.push_back(r); });
    ASSERT_EQ(first.claim("show"), KPInstance::Claim::First);

    const KTFd silent = rawPeer();
    const KTFd garbage = rawPeer();
    const std::string noLine(5000, 'x');  // longer than any request, and no newline
    ASSERT_EQ(::send(garbage.get(), noLine.data(), noLine.size(), MSG_NOSIGNAL),
              ssize_t(noLine.size()));

    // A launch while both hang on is still handed over.
    auto later = peer();
    EXPECT_EQ(serveUntilEnd(*later), 0);
    EXPECT_EQ(later->readLine(5s), "handed");
    EXPECT_TRUE(QTest::qWaitFor([&] { return closedByTheOtherEnd(garbage.get()); }, 5000));
    EXPECT_FALSE(closedByTheOtherEnd(silent.get()));
    EXPECT_EQ(requests, (std::vector<QByteArray>{"show"}));
    EXPECT_TRUE(first.listening());
}

TEST_F(InstanceTest, ThisLaunchHandsItsRequestToARunningCopy) {
    auto running = peer();
    ASSERT_EQ(running->readLine(10s), "first");

    KPInstance second(socket());
    std::string error;
    EXPECT_EQ(second.claim("show", &error), KPInstance::Claim::Handed) << error;
    EXPECT_FALSE(second.listening());
    EXPECT_EQ(running->readLine(5s), "got show");

    KPInstance third(socket());
    EXPECT_EQ(third.claim("quit", &error), KPInstance::Claim::Handed) << error;
    EXPECT_EQ(running->wait(10s), 0);
    // The copy that ended took its socket away with it.
    EXPECT_FALSE(QFileInfo::exists(socket()));
}

TEST_F(InstanceTest, TheSocketOfACrashedCopyIsReplacedNeverObeyed) {
    {
        auto crashed = peer();
        ASSERT_EQ(crashed->readLine(10s), "first");
        crashed->signal(SIGKILL);
        crashed->wait(10s);
    }
    ASSERT_TRUE(QFileInfo::exists(socket()));  // left behind

    KPInstance next(socket());
    std::vector<QByteArray> requests;
    next.setOnRequest([&](const QByteArray& r) { requests.push_back(r); });
    std::string error;
    ASSERT_EQ(next.claim("show", &error), KPInstance::Claim::First) << error;
    EXPECT_TRUE(next.listening());

    auto later = peer();
    EXPECT_EQ(serveUntilEnd(*later), 0);
    EXPECT_EQ(later->readLine(5s), "handed");
    EXPECT_EQ(requests, (std::vector<QByteArray>{"show"}));
}

TEST_F(InstanceTest, LaunchesAtTheSameMomentLeaveOneRunningCopy) {
    std::vector<std::unique_ptr<KTChild>> launches;
    for (int i = 0; i < 4; ++i) launches.push_back(peer());
    int first = 0, handed = 0;
    for (auto& launch : launches) {
        const std::optional<std::string> said = launch->readLine(20s);
        ASSERT_TRUE(said);
        if (*said == "first") ++first;
        if (*said == "handed") ++handed;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(handed, 3);
    KPInstance closer(socket());
    EXPECT_EQ(closer.claim("quit"), KPInstance::Claim::Handed);
}

TEST_F(InstanceTest, ALockFileLeftByADeadLaunchHoldsNothingAndEachTurnRemovesItsOwn) {
    // A launch that died during its turn leaves its file, locked by nobody.
    const QString lock = socket() + ".lock";
    QFile left(lock);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    KPInstance first(socket());
    std::string error;
    ASSERT_EQ(first.claim("show", &error), KPInstance::Claim::First) << error;
    EXPECT_FALSE(QFileInfo::exists(lock));
    auto second = peer();
    EXPECT_EQ(serveUntilEnd(*second), 0);
    EXPECT_EQ(second->readLine(5s), "handed");
    EXPECT_FALSE(QFileInfo::exists(lock));
}

TEST_F(InstanceTest, TheSocketIsTheUsersAloneAndEachProfileHasItsOwn) {
    KPInstance first(socket());
    ASSERT_EQ(first.claim("show"), KPInstance::Claim::First);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(socket()).permissions() & others, QFile::Permissions());

    const QString a = KPInstance::defaultPath("/home/u/.config/Kestrel Notes/Kestrel Notes.conf");
    const QString b = KPInstance::defaultPath("/tmp/demo/config/Kestrel Notes/Kestrel Notes.conf");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, KPInstance::defaultPath("/home/u/.config/Kestrel Notes/Kestrel Notes.conf"));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        EXPECT_TRUE(a.startsWith(QString::fromLocal8Bit(runtime) + "/")) << a.toStdString();
    }
}

}  // namespace
