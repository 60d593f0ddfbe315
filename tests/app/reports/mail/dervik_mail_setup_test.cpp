// The program's mail report against real mail servers, started as a
// scheduler and a user start it: aiosmtpd with a certificate from the test's
// own CA (STARTTLS demanded before AUTH, and TLS from the first byte),
// danted as a SOCKS5 proxy, the queue; and the two setting-up commands,
// --test-mail and --check-settings. No secret may reach standard error or
// standard output. Runs in the test's namespaces.
#include "start/auto_mode.h"
#include "file_text.h"
#include "isolation.h"
#include "loopback_ports.h"
#include "support/program_run.h"
#include "real_proxy.h"
#include "report_peers.h"
#include "test_ca.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using programrun::ProgramCopy;
using programrun::Result;
using reportpeers::Mail;
using reportpeers::SmtpSink;
using reportpeers::SmtpSinkOptions;

const std::string User = "reporter";
const std::string Password = "s3cret-Pass";

const testsupport::TestCa &Ca() {
  static const testsupport::TestCa Instance;
  return Instance;
}

SmtpSinkOptions SinkOptions(const testsupport::TestCert &Cert, bool Implicit) {
  SmtpSinkOptions O = reportpeers::TlsSinkOptions(Cert, Implicit);
  O.User = User;
  O.Password = Password;
  return O;
}

std::string StatusText(const Result &R) {
  return "status " + std::to_string(R.Status) + (R.TimedOut ? " (timed out)" : "") + "\nstdout:\n" +
         R.Out + "stderr:\n" + R.Err;
}

// Hexadecimal digits only, lower case: the fingerprint however it is written.
std::string BareHex(const std::string &Text) {
  std::string Out;
  for (const char C : Text)
    if (std::isxdigit(static_cast<unsigned char>(C))) Out += static_cast<char>(std::tolower(C));
  return Out;
}

// The report with its times blanked: two runs of the same list differ only there.
std::string WithoutTimes(const std::string &Text) {
  static const std::regex Time(R"(as of [^\r\n]*:)");
  return std::regex_replace(Text, Time, "as of <time>:");
}

class DervikMailSetup : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ISOLATION();
    ASSERT_TRUE(Program.Ok());
    ASSERT_TRUE(Ca().Ok()) << Ca().Why();
  }
  // The settings file with [SMTP] Lines for the server at Port, mode Mode.
  void Write(const std::string &Lines, int Port, mode_t Mode = 0600) const {
    Program.WriteSettings("[Ping]\nTimes=1\nTimeout=1\n[SMTP]\nHostAddress=127.0.0.1\n" +
                          (Port > 0 ? "Port=" + std::to_string(Port) + "\n" : std::string()) +
                          "Recipients=ops@dervik.test\nSender=dervik@dervik.test\nTimeout=20\n" +
                          Lines + "[Devices]\nA=127.0.0.1\n");
    EXPECT_EQ(chmod(Program.SettingsFile().c_str(), Mode), 0);
  }
  std::string Login() const { return "User=" + User + "\nPassword=" + Password + "\n"; }
  std::string CaLines() const { return "CAFile=" + Ca().CaFile() + "\n"; }
  std::string PasswordFile(const std::string &Content, mode_t Mode) const {
    const std::string File = Program.Folder() + "/smtp.pw";
    std::ofstream(File, std::ios::binary) << Content;
    EXPECT_EQ(chmod(File.c_str(), Mode), 0);
    return File;
  }
  Result AutoRun() const { return Program.Run({"/AUTORUN", "/AUTOSMTP", "--verbose"}, {}, 90000); }
  static void ExpectNoSecret(const Result &R) {
    EXPECT_EQ(R.Err.find(Password), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out.find(Password), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err.find("czNjcmV0LVBhc3M"), std::string::npos)
        << "base64 of the password: " << R.Err;
  }

  ProgramCopy Program{DERVIK_EXECUTABLE};
};

// The unattended run logs in over TLS and the server stores exactly the
// report that the same run sends in plaintext; every way it can go wrong
// ends with status 2, a line that says why, and nothing stored.
TEST_F(DervikMailSetup, TheUnattendedReportLogsInOverTls) {
  SmtpSink Plain;
  SmtpSink StartTls(SinkOptions(Ca().Localhost(), false)),
      Implicit(SinkOptions(Ca().Localhost(), true));
  SmtpSink SelfSigned(SinkOptions(Ca().SelfSigned(), false));
  for (const SmtpSink *S : {&Plain, &StartTls, &Implicit, &SelfSigned})
    ASSERT_TRUE(S->Ok()) << S->Why();

  Write("", Plain.Port());
  const Result Reference = AutoRun();
  ASSERT_EQ(Reference.Status, ExitStatusAllAnswered) << StatusText(Reference);
  ASSERT_EQ(Plain.Messages().size(), 1u);
  const Mail Expected = Plain.Messages()[0];

  const std::string SettingsFile = Program.SettingsFile();
  PasswordFile(Password + "\n", 0600);
  const struct {
    const char *Name;
    SmtpSink *Sink;
    std::string Lines;
    bool PortGiven;
    mode_t Mode;
    int Status;
    std::string ErrHas;  // a part of standard error
  } Rows[] = {
      {"starttls with login", &StartTls, "Security=starttls\n" + Login() + CaLines(), true, 0600,
       ExitStatusAllAnswered, "mail report sent to 127.0.0.1:"},
      {"tls from the first byte", &Implicit,
       "Security=tls\nAuthScheme=login\n" + Login() + CaLines(), true, 0600, ExitStatusAllAnswered,
       "mail report sent"},
      {"password file beside a readable settings file", &StartTls,
       "Security=starttls\nUser=" + User + "\nPasswordFile=smtp.pw\n" + CaLines(), true, 0644,
       ExitStatusAllAnswered, "mail report sent"},
      {"self-signed server pinned", &SelfSigned,
       "Security=starttls\n" + Login() + "Fingerprint=" + Ca().SelfSigned().Sha256 + "\n", true,
       0600, ExitStatusAllAnswered, "mail report sent"},
      {"verify off still encrypts", &SelfSigned, "Security=starttls\n" + Login() + "Verify=no\n",
       true, 0600, ExitStatusAllAnswered, "certificate was not checked (Verify=no in [SMTP])"},
      {"plaintext refused", &StartTls, "Security=none\n" + Login(), true, 0600,
       ExitStatusReportFailed, "mail report to 127.0.0.1:"},
      {"wrong password", &StartTls,
       "Security=starttls\nUser=" + User + "\nPassword=wrong\n" + CaLines(), true, 0600,
       ExitStatusReportFailed, "535"},
      {"wrong pin", &SelfSigned,
       "Security=starttls\n" + Login() + "Fingerprint=" + Ca().Localhost().Sha256 + "\n", true,
       0600, ExitStatusReportFailed, Ca().SelfSigned().Sha256},
      {"password readable by others", &StartTls, "Security=starttls\n" + Login() + CaLines(), true,
       0644, ExitStatusReportFailed, "can be read by others: run chmod 600 " + SettingsFile},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    const size_t Before = R.Sink->Messages().size();
    Write(R.Lines, R.PortGiven ? R.Sink->Port() : 0, R.Mode);
    const Result Run = AutoRun();
    EXPECT_EQ(Run.Status, R.Status) << StatusText(Run);
    EXPECT_NE(Run.Err.find(R.ErrHas), std::string::npos) << R.ErrHas << "\n" << Run.Err;
    ExpectNoSecret(Run);
    const std::vector<Mail> Stored = R.Sink->Messages();
    if (R.Status != ExitStatusAllAnswered) {
      EXPECT_EQ(Stored.size(), Before);
      continue;
    }
    ASSERT_EQ(Stored.size(), Before + 1);
    const Mail &Got = Stored.back();
    EXPECT_NE(Got.Tls, "");
    EXPECT_EQ(Got.AuthUser, User);
    EXPECT_EQ(WithoutTimes(Got.Body), WithoutTimes(Expected.Body));
    EXPECT_EQ(WithoutTimes(Got.Header("Subject")), WithoutTimes(Expected.Header("Subject")));
    EXPECT_EQ(Got.To, Expected.To);
  }
  // The wrong pin's line shows the fingerprint seen, to be copied if trusted.
  Write("Security=starttls\n" + Login() + "Fingerprint=" + Ca().Localhost().Sha256 + "\n",
        SelfSigned.Port());
  EXPECT_NE(BareHex(AutoRun().Err).find(BareHex(Ca().SelfSigned().Sha256)), std::string::npos);
}

// The same report through danted's SOCKS5 over TLS, and one queued while the
// server was down delivered over TLS by the next run.
TEST_F(DervikMailSetup, ThroughSocks5AndFromTheQueueOverTls) {
  ASSERT_EQ(access(smtptest::kDanted, X_OK), 0)
      << "dante-server is not installed (scripts/install-deps.sh)";
  SmtpSink Implicit(SinkOptions(Ca().Localhost(), true));
  ASSERT_TRUE(Implicit.Ok()) << Implicit.Why();
  smtptest::RealProxy Danted;
  ASSERT_TRUE(Danted.start(smtptest::dantedConfig("none"), {smtptest::kDanted, "-f", "@CONF@"}))
      << Danted.failure();
  Write("Security=tls\n" + Login() + CaLines() +
            "Proxy=socks5://127.0.0.1:" + std::to_string(Danted.port()) + "\n",
        Implicit.Port());
  const Result Proxied = AutoRun();
  EXPECT_EQ(Proxied.Status, ExitStatusAllAnswered) << StatusText(Proxied) << Danted.log();
  ASSERT_EQ(Implicit.Messages().size(), 1u);
  EXPECT_NE(Implicit.Messages()[0].Tls, "");

  const std::string Queue = Program.Folder() + "/queue";
  const int Down = testsupport::FreeLoopbackPort();
  ASSERT_GT(Down, 0);
  Write("Security=tls\n" + Login() + CaLines() + "QueueDir=" + Queue + "\n", Down);
  const Result Queued = AutoRun();
  EXPECT_EQ(Queued.Status, ExitStatusReportQueued) << StatusText(Queued);
  ExpectNoSecret(Queued);
  // The queued report holds the message, never the login.
  size_t QueueFiles = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Queue)) {
    const std::string Bytes = testsupport::readFileText(Entry.path());
    EXPECT_EQ(Bytes.find(Password), std::string::npos) << Entry.path();
    ++QueueFiles;
  }
  EXPECT_EQ(QueueFiles, 1u);
  Write("Security=tls\n" + Login() + CaLines() + "QueueDir=" + Queue + "\n", Implicit.Port());
  const Result Later = AutoRun();
  EXPECT_EQ(Later.Status, ExitStatusAllAnswered) << StatusText(Later);
  const std::vector<Mail> Stored = Implicit.Messages();
  ASSERT_EQ(Stored.size(), 3u);
  for (const Mail &M : Stored) {
    EXPECT_NE(M.Tls, "");
    EXPECT_EQ(M.AuthUser, User);
  }
}

// A login goes out only over TLS unless Security=none says otherwise: with
// Security left empty the server that offers AUTH in plaintext is never sent
// one, and port 465 speaks TLS from the first byte.
TEST_F(DervikMailSetup, ALoginNeverGoesOutInClearUnlessAskedTo) {
  SmtpSinkOptions PlainOptions;
  PlainOptions.User = User;
  PlainOptions.Password = Password;
  SmtpSink Plain(PlainOptions);
  ASSERT_TRUE(Plain.Ok()) << Plain.Why();

  Write(Login(), Plain.Port());
  const Result Unset = AutoRun();
  EXPECT_EQ(Unset.Status, ExitStatusReportFailed) << StatusText(Unset);
  EXPECT_TRUE(Plain.AuthAttempts().empty()) << Plain.AuthAttempts().front();
  EXPECT_TRUE(Plain.Messages().empty());
  EXPECT_NE(Unset.Err.find(
                "to fix: the server does not offer STARTTLS, and a login is only sent encrypted"),
            std::string::npos)
      << Unset.Err;

  Write("Security=none\n" + Login(), Plain.Port());
  const Result Clear = AutoRun();
  EXPECT_EQ(Clear.Status, ExitStatusAllAnswered) << StatusText(Clear);
  EXPECT_EQ(Plain.AuthAttempts().size(), 1u);
  ASSERT_EQ(Plain.Messages().size(), 1u);
  EXPECT_EQ(Plain.Messages()[0].AuthUser, User);
  ExpectNoSecret(Clear);
  const Result Warned = Program.Run({"--check-settings"}, {}, 20000);
  EXPECT_EQ(Warned.Status, 0) << StatusText(Warned);
  EXPECT_NE(Warned.Out.find("warning: Security=none in [SMTP]: the login of reporter and its "
                            "password go out in clear"),
            std::string::npos)
      << Warned.Out;

  // Port 465 is TLS from the first byte whether Security says so or not; a
  // Security=starttls there is refused before any connection.
  SmtpSinkOptions On465 = SinkOptions(Ca().Localhost(), true);
  On465.Port = 465;
  SmtpSink Implicit(On465);
  ASSERT_TRUE(Implicit.Ok()) << Implicit.Why();
  Write(Login() + CaLines(), 465);
  const Result Tls = AutoRun();
  EXPECT_EQ(Tls.Status, ExitStatusAllAnswered) << StatusText(Tls);
  ASSERT_EQ(Implicit.Messages().size(), 1u);
  EXPECT_NE(Implicit.Messages()[0].Tls, "");
  EXPECT_EQ(Implicit.Messages()[0].AuthUser, User);

  Write("Security=starttls\n" + Login() + CaLines(), 465);
  const std::vector<std::vector<std::string>> Commands = {
      {"--check-settings"}, {"--test-mail"}, {"/AUTORUN", "/AUTOSMTP"}};
  for (const auto &Command : Commands) {
    SCOPED_TRACE(Command.front());
    const auto Start = std::chrono::steady_clock::now();
    const Result Refused = Program.Run(Command, {}, 60000);
    // Timeout=20: a connection would have waited that long for a greeting.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_NE((Refused.Out + Refused.Err).find("Security=starttls does not fit Port=465 in [SMTP]"),
              std::string::npos)
        << StatusText(Refused);
    EXPECT_NE(Refused.Status, ExitStatusAllAnswered);
  }
  EXPECT_EQ(Implicit.Messages().size(), 1u);
  EXPECT_EQ(Implicit.AuthAttempts().size(), 1u);
}

TEST_F(DervikMailSetup, TestMailShowsTheDialogueWithoutSecrets) {
  SmtpSink Plain, StartTls(SinkOptions(Ca().Localhost(), false));
  SmtpSink SelfSigned(SinkOptions(Ca().SelfSigned(), false)),
      OtherName(SinkOptions(Ca().OtherName(), false));
  for (const SmtpSink *S : {&Plain, &StartTls, &SelfSigned, &OtherName})
    ASSERT_TRUE(S->Ok()) << S->Why();
  const std::string Seen = BareHex(Ca().SelfSigned().Sha256);
  const struct {
    const char *Name;
    SmtpSink *Sink;
    std::string Lines;
    mode_t Mode;
    int Status;
    std::vector<std::string> ErrHas;
  } Rows[] = {
      {"plaintext relay",
       &Plain,
       "",
       0600,
       ExitStatusAllAnswered,
       {"S: 220 ", "C: MAIL FROM: <dervik@dervik.test>", "C: RCPT TO:<ops@dervik.test>",
        "dervik: test message sent to 127.0.0.1:"}},
      {"starttls with login",
       &StartTls,
       "Security=starttls\n" + Login() + CaLines(),
       0600,
       ExitStatusAllAnswered,
       {"C: STARTTLS", "TLS started: ", "TLS: ", "C: AUTH ", "dervik: test message sent"}},
      {"self-signed, unpinned",
       &SelfSigned,
       "Security=starttls\n" + Login(),
       0600,
       ExitStatusReportFailed,
       {"not sent", "to fix: unknown issuer", "Fingerprint"}},
      {"name mismatch",
       &OtherName,
       "Security=starttls\n" + Login() + CaLines(),
       0600,
       ExitStatusReportFailed,
       {"to fix: name mismatch", "ServerName"}},
      {"wrong password",
       &StartTls,
       "Security=starttls\nUser=" + User + "\nPassword=wrong\n" + CaLines(),
       0600,
       ExitStatusReportFailed,
       {"S: 535", "not sent",
        "to fix: the server refused the login for reporter: check User and Password"}},
      {"password readable by others",
       &StartTls,
       "Security=starttls\n" + Login(),
       0640,
       ExitStatusNotStarted,
       {"chmod 600 " + Program.SettingsFile(), "dervik: test message not sent"}},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    const size_t Before = R.Sink->Messages().size();
    Write(R.Lines, R.Sink->Port(), R.Mode);
    const Result Run = Program.Run({"--test-mail"}, {}, 60000);
    EXPECT_EQ(Run.Status, R.Status) << StatusText(Run);
    EXPECT_EQ(Run.Out, "");
    for (const std::string &Part : R.ErrHas)
      EXPECT_NE(Run.Err.find(Part), std::string::npos) << Part << "\n" << Run.Err;
    ExpectNoSecret(Run);
    const std::vector<Mail> Stored = R.Sink->Messages();
    ASSERT_EQ(Stored.size(), Before + (R.Status == ExitStatusAllAnswered ? 1 : 0));
    if (R.Status == ExitStatusAllAnswered) {
      EXPECT_EQ(Stored.back().Header("Subject"), "Dervik: test message");
    }
  }
  // The TLS lines come where the handshake happened, before the login.
  Write("Security=starttls\n" + Login() + CaLines(), StartTls.Port());
  const std::string Dialogue = Program.Run({"--test-mail"}, {}, 60000).Err;
  EXPECT_LT(Dialogue.find("TLS: "), Dialogue.find("C: AUTH ")) << Dialogue;
  // The self-signed server's fingerprint is shown, to be copied into Fingerprint.
  Write("Security=starttls\n" + Login(), SelfSigned.Port());
  EXPECT_NE(BareHex(Program.Run({"--test-mail"}).Err).find(Seen), std::string::npos);
  // No mail server at all: it could not start.
  Program.WriteSettings("[SMTP]\nHostAddress=0.0.0.0\n");
  const Result NoServer = Program.Run({"--test-mail"});
  EXPECT_EQ(NoServer.Status, ExitStatusNotStarted) << StatusText(NoServer);
  EXPECT_NE(NoServer.Err.find("no mail server set (HostAddress in [SMTP]"), std::string::npos)
      << NoServer.Err;
}

TEST_F(DervikMailSetup, CheckSettingsNamesEveryProblem) {
  const std::string Pw = PasswordFile("pw\n", 0644);
  const struct {
    const char *Name;
    std::string Text;
    mode_t Mode;
    int Status;
    std::vector<std::string> OutHas;
  } Rows[] = {
      {"all well",
       "[Ping]\nTimes=1\nTimeout=1\n[SMTP]\nHostAddress=mail.test\nSecurity=starttls\nRecipients=a@"
       "b.test, "
       "Ops <ops@b.test>\nSender=s@b.test\n" +
           Login() + "[Syslog]\nHostAddress=127.0.0.1\n[Devices]\nA=127.0.0.1\nB=\n",
       0600,
       0,
       {"Settings file: " + Program.SettingsFile() + "\n", "Devices: 2\n",
        "Mail report: to a@b.test, Ops <ops@b.test> through mail.test:587 (STARTTLS, login as "
        "reporter)\n",
        "Syslog report: to 127.0.0.1:514 (UDP), facility 22\n",
        "No problem that would stop a run or a report.\n"}},
      {"a slip of the keyboard",
       "[SMTP]\nHostAddress=mail.test\nRecipents=a@b.test\n[Devices]\nA=127.0.0.1\n",
       0644,
       ExitStatusNotStarted,
       {"Recipents: did you mean Recipients?", "problem: Recipients in [SMTP] is empty"}},
      {"reports off",
       "[Devices]\nA=127.0.0.1\n",
       0644,
       0,
       {"Mail report: off (no HostAddress in [SMTP])\n",
        "Syslog report: off (no HostAddress in [Syslog])\n"}},
      {"recipients that do not parse",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test,,ops\n[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: Recipients in [SMTP] does not parse: an empty entry between commas"}},
      {"proxy that does not parse",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nProxy=socks5://u:" + Password +
           "@127.0.0.1\n[Devices]\nA=1.2.3.4\n",
       0600,
       ExitStatusNotStarted,
       {"problem: Proxy=socks5://u:****@127.0.0.1 in [SMTP] does not parse"}},
      {"security against the port",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nSecurity=starttls\nPort=465\n[Devices]"
       "\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: Security=starttls does not fit Port=465 in [SMTP]"}},
      {"tls on the submission port",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nSecurity=tls\nPort=587\n[Devices]\nA=1."
       "2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: Security=tls does not fit Port=587 in [SMTP]"}},
      {"password others can read",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\n" + Login() + "[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"chmod 600 " + Program.SettingsFile()}},
      {"password file others can read",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nUser=u\nPasswordFile=" + Pw +
           "\n[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: PasswordFile " + Pw + " holds a password and can be read by others"}},
      {"unreadable password file",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nUser=u\nPasswordFile=/nonexistent/"
       "pw\n[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: PasswordFile /nonexistent/pw in [SMTP] cannot be read"}},
      {"no sender",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\n[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: Sender in [SMTP] is empty: no mail goes out without a sender address"}},
      {"values out of range",
       "[Ping]\nTTL=0\nParallel=99999\n[Syslog]\nHostAddress=127.0.0.1\nFacility=24\n[Devices]\nA="
       "1."
       "2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: TTL in [Ping] is 0, outside 1..255",
        "problem: Facility in [Syslog] is 24, outside 0..23",
        "warning: Parallel in [Ping] is 99999, outside 0..10000"}},
      {"nothing to check",
       "[Ping]\nTimes=0\n[Devices]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"problem: Nothing checked: Times=0 in [Ping]"}},
      {"report rules",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nSender=s@b.test\nSendWhen=changes\n["
       "Syslog]\n"
       "HostAddress=127.0.0.1\nSendWhen=Failures\nShowChanges=yes\n[Devices]\nA=1.2.3.4\n",
       0644,
       0,
       {"through mail.test:25 (plaintext, no login, SendWhen=changes, changes shown)\n",
        "facility 22, SendWhen=failures, changes shown\n",
        "State between runs: ", "No problem that would stop a run or a report.\n"}},
      {"report rules with slips",
       "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nSender=s@b.test\nSendWhen=change\n["
       "Syslog]\n"
       "HostAddress=127.0.0.1\nShowChanges=ja\n[Devices]\nA=1.2.3.4\n",
       0644,
       0,
       {"warning: SendWhen in [SMTP] is \"change\", not always, failures or changes: the report is "
        "sent after "
        "every run\n",
        "warning: ShowChanges in [Syslog] is \"ja\", not yes or no: no changes are shown\n"}},
      {"unknown section",
       "[Device]\nA=1.2.3.4\n",
       0644,
       ExitStatusNotStarted,
       {"warning: unknown section: [Device]: did you mean [Devices]?", "problem: Nothing checked"}},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    Program.WriteSettings(R.Text);
    ASSERT_EQ(chmod(Program.SettingsFile().c_str(), R.Mode), 0);
    const Result Run = Program.Run({"--check-settings"}, {}, 20000);
    EXPECT_EQ(Run.Status, R.Status) << StatusText(Run);
    EXPECT_EQ(Run.Err, "");
    for (const std::string &Part : R.OutHas)
      EXPECT_NE(Run.Out.find(Part), std::string::npos) << Part << "\n" << Run.Out;
    ExpectNoSecret(Run);
  }
  // Proxy=auto is named as the mail component finds it.
  Program.WriteSettings(
      "[SMTP]\nHostAddress=mail.test\nRecipients=a@b.test\nSender=s@b.test\nProxy=auto\n"
      "[Devices]\nA=1.2.3.4\n");
  const std::map<std::string, std::string> NoProxy = {{"all_proxy", ""},   {"ALL_PROXY", ""},
                                                      {"https_proxy", ""}, {"HTTPS_PROXY", ""},
                                                      {"http_proxy", ""},  {"HTTP_PROXY", ""}};
  std::map<std::string, std::string> Socks = NoProxy, Http = NoProxy;
  Socks["all_proxy"] = "socks5://127.0.0.1:1080";
  Http["https_proxy"] = "http://127.0.0.1:3128/";
  const struct {
    const std::map<std::string, std::string> *Environment;
    const char *Line;
  } ProxyRows[] = {
      {&Socks, "Proxy=auto: through socks5://127.0.0.1:1080\n"},
      {&Http, "Proxy=auto: through http://127.0.0.1:3128\n"},
      {&NoProxy,
       "Proxy=auto: no proxy in all_proxy, https_proxy, http_proxy or the desktop's settings"},
  };
  for (const auto &R : ProxyRows) {
    const Result Run = Program.Run({"--check-settings"}, *R.Environment, 20000);
    EXPECT_EQ(Run.Status, 0) << StatusText(Run);
    EXPECT_NE(Run.Out.find(R.Line), std::string::npos) << R.Line << "\n" << Run.Out;
  }

  unlink(Program.SettingsFile().c_str());
  const Result Missing =
      Program.Run({"--check-settings"}, {{"XDG_CONFIG_HOME", Program.Folder() + "/config"}});
  EXPECT_EQ(Missing.Status, ExitStatusNotStarted) << StatusText(Missing);
  EXPECT_NE(Missing.Out.find("problem: no settings file"), std::string::npos) << Missing.Out;
}

}  // namespace
