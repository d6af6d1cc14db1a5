#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/ogx_http.h"
#include "common/ogx_python.h"
#include "host/core/log.h"
#include "host/python/python.h"
#include "host/scene/coreevents.h"
#include "host/scene/hierarchy.h"

using namespace OGX::Http;
using namespace std::string_literals;

namespace
{
// World-container key under which the server script stores its bound port; the script writes the
// literal 99001, so the two values must stay equal.
constexpr Int32 SERVER_PORT_KEY = 99001;

// A server on 127.0.0.1 in a thread of the interpreter, for the whole suite. /echo (and any other path)
// answers 200 with what it received as JSON (method, path, headers, the body in hex); /status/<n>
// answers n with a header and a body of its own.
constexpr const char* START_SERVER = R"(
import builtins, host, http.server, json, threading

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/status/"):
            code, payload = int(self.path[len("/status/"):]), b"status body"
            self.send_response(code)
            self.send_header("X-Reason", "teapot")
        else:
            code = 200
            payload = json.dumps({"method": self.command, "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body": body.hex()}).encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)

    do_GET = _answer
    do_POST = _answer

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
builtins._ogx_test_server = server
host.GetWorldContainerInstance().SetInt32(99001, server.server_address[1])
)";

// Stops the serve_forever loop and closes the listening socket through the reference START_SERVER
// left on builtins; it must run in the same interpreter after START_SERVER, or the attribute
// lookup raises.
constexpr const char* STOP_SERVER = R"(
import builtins
builtins._ogx_test_server.shutdown()
builtins._ogx_test_server.server_close()
)";

// A port on 127.0.0.1 that nothing listens on.
constexpr const char* FIND_CLOSED_PORT = R"(
import host, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
host.GetWorldContainerInstance().SetInt32(99002, s.getsockname()[1])
s.close()
)";

// Turns the server's hex form of the body back into raw bytes, two digits per byte, so bodies with
// NUL or non-UTF-8 bytes survive the JSON round trip; for example "6100ff" gives 'a', NUL, 0xFF.
// An odd trailing digit is dropped by the i + 1 < size bound.
std::string FromHex(const std::string& hex)
{
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// What the server saw, from the echo in a response body.
struct Received
{
  String method;
  String path;
  // An ordered list rather than a map, so the arrival order and any repeated names the server
  // reports are kept.
  std::vector<std::pair<String, String>> headers;
  // Raw bytes after FromHex; it may hold NUL or bytes that are not UTF-8.
  String body;

  // Returns the value of the first header whose name matches exactly, case included. A failed
  // lookup returns the sentinel "(missing)", so it can never equal a real empty value and reads
  // clearly in a failure message.
  String Header(const String& name) const
  {
    for (const auto& [k, v] : headers)
      if (k == name)
        return v;
    return "(missing)";
  }
};

// nlohmann throws on a body that is not JSON, such as a /status/ reply, so call this only on
// responses from echoing paths.
Received Parse(const Response& response)
{
  const nlohmann::json echo = nlohmann::json::parse(response.body.GetStd());
  // The header list is left empty here and filled by the loop below.
  Received r{echo["method"].get<std::string>(), echo["path"].get<std::string>(), {},
             FromHex(echo["body"].get<std::string>())};
  for (const auto& pair : echo["headers"])
    r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return r;
}

// The server port and the closed port are static and shared by the whole suite; responses and
// mainThread belong to each test's own fixture object.
class HttpTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    host::ResetPythonRecords();
    // ThreadingHTTPServer binds and listens in its constructor, so the port is published only once
    // connections can queue on it, even if the serving thread starts a moment later.
    ASSERT_TRUE(RunPythonCode(START_SERVER).IsOk());
    port = GetWorldContainerInstance()->GetInt32(SERVER_PORT_KEY);
    // The port comes from binding a socket and closing it again, so connecting to it is refused
    // unless another process takes the port in between.
    ASSERT_TRUE(RunPythonCode(FIND_CLOSED_PORT).IsOk());
    // Read from the key that FIND_CLOSED_PORT writes.
    closedPort = GetWorldContainerInstance()->GetInt32(99002);
  }
  static void TearDownTestSuite() { EXPECT_TRUE(RunPythonCode(STOP_SERVER).IsOk()); }

  void SetUp() override
  {
    host::ResetSceneState();   // plug-ins and the world container
    host::ResetLogs();
    // Drops events left by an earlier test, so stale responses cannot reach this test's callbacks.
    host::ResetCoreEvents();
    host::ResetPythonRecords();
    responses.clear();
  }
  void TearDown() override
  {
    host::ResetCoreEvents();
    host::ResetSceneState();
  }

  static String Address(const String& path) { return "http://127.0.0.1:" + String::IntToString(port) + path; }

  // A callback that keeps what it got, with its request's name.
  ResponseCallback Keep(const String& name)
  {
    // Captures this, so the callback must run while the test is still alive; PumpUntil inside the
    // test is what runs it.
    return [this, name](const Result<Response>& r) {
      // Delivery must happen on the thread that built the fixture, that is, through
      // ProcessCoreEvents here, and not on whatever thread completed the request.
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      responses.emplace_back(name, r);
    };
  }

  // Pumps core events until count responses were kept or ten seconds pass.
  void PumpUntil(std::size_t count)
  {
    // steady_clock, so a change of wall-clock time cannot stretch or cut the ten-second limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (responses.size() < count && std::chrono::steady_clock::now() < deadline)
    {
      // Waits at most 20 ms so the deadline is rechecked often, then delivers everything queued on
      // this thread.
      host::WaitForCoreEvent(std::chrono::milliseconds(20));
      host::ProcessCoreEvents();
    }
    // An equality check, so it also fails when a single processing pass delivered more responses
    // than expected.
    ASSERT_EQ(responses.size(), count) << "responses did not arrive in time";
  }

  // Inline statics, so the static suite setup can write them without a definition outside the
  // class.
  static inline Int32 port = 0;
  static inline Int32 closedPort = 0;
  // Captured when gtest constructs the fixture, which happens on the thread that runs the test
  // body.
  std::thread::id mainThread = std::this_thread::get_id();
  // Name given to Keep paired with the Result, in the order the callbacks ran.
  std::vector<std::pair<String, Result<Response>>> responses;
};

TEST_F(HttpTest, GetAndPostWithAJsonBody)
{
  // The query string must reach the server unchanged, and a GET with an empty String sends no
  // body.
  const Result<Response> get = SendHttpRequestSync(Address("/echo?x=1"), METHOD::GET, {}, String());
  ASSERT_TRUE(get.IsOk()) << get.GetError().GetText();
  EXPECT_EQ(get.GetValue().statusCode, 200);
  // headers is one flat String, so a header's presence is checked by searching for its "Name:
  // value" text.
  EXPECT_NE(get.GetValue().headers.find("Content-Type: application/json"), String::npos);
  const Received got = Parse(get.GetValue());
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.path, "/echo?x=1");
  EXPECT_EQ(got.body, "");

  // Escaped quotes and backslashes inside the JSON check that the body is passed byte for byte,
  // without being re-escaped.
  const String json = R"({ "name": "ridge \"north\"", "path": "C:\\terrain", "levels": [1, 2.5] })";
  const Result<Response> post =
    SendHttpRequestSync(Address("/echo"), METHOD::POST, {{"Content-Type", "application/json"}}, json);
  ASSERT_TRUE(post.IsOk()) << post.GetError().GetText();
  const Received posted = Parse(post.GetValue());
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.body, json);
  EXPECT_EQ(posted.Header("Content-Type"), "application/json");
}

TEST_F(HttpTest, AnErrorStatusKeepsCodeHeadersAndBody)
{
  // A non-2xx status is still an Ok Result; the code, the custom header and the body must all be
  // kept.
  const Result<Response> r = SendHttpRequestSync(Address("/status/418"), METHOD::GET, {}, String());
  ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
  EXPECT_EQ(r.GetValue().statusCode, 418);
  EXPECT_NE(r.GetValue().headers.find("X-Reason: teapot"), String::npos);
  EXPECT_EQ(r.GetValue().body, "status body");
}

TEST_F(HttpTest, ARefusedConnectionIsAResponseWithTheReason)
{
  const Result<Response> r =
    SendHttpRequestSync("http://127.0.0.1:" + String::IntToString(closedPort) + "/", METHOD::GET, {}, String());
  ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
  // A refused connection comes back as an Ok Result with status 0, empty headers and the reason
  // text in the body, not as an error Result.
  EXPECT_EQ(r.GetValue().statusCode, 0);
  EXPECT_EQ(r.GetValue().headers, "");
  EXPECT_NE(r.GetValue().body.find("Connection refused"), String::npos) << r.GetValue().body;
}

TEST_F(HttpTest, HostileValuesArriveExactlyAsSent)
{
  // Quotes, backslashes, line breaks, multi-byte UTF-8, an embedded NUL (the s suffix keeps the
  // bytes after it, which a plain literal would cut off), bytes that are not UTF-8, and text
  // shaped like Python source must all be echoed back exactly.
  const String bodies[] = {
    "a\"b", "C:\\new\\x", "l1\nl2", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x94", "\"\"\"",
    R"({"quote": "\"", "backslash": "\\", "list": [1, {"a": null}]})", "nul\0byte"s, "\xff\xfe not UTF-8",
    "\"\nimport os\nos._exit(1)\n\"",
  };
  for (const String& body : bodies)
  {
    const Result<Response> r = SendHttpRequestSync(Address("/echo"), METHOD::POST, {}, body);
    ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
    EXPECT_EQ(Parse(r.GetValue()).body, body);
  }

  // Header values that stay within Latin-1 and contain no line breaks are accepted, and each must
  // reach the server exactly as given.
  const String values[] = {"a\"b", "C:\\new\\x", "\"\"\"", "{\"json\": \"va\\\"lue\"}", "caf\xc3\xa9 \xc2\xbd",
                           "tab\there", "' or '1'='1"};
  for (const String& value : values)
  {
    const Result<Response> r = SendHttpRequestSync(Address("/echo"), METHOD::GET, {{"X-Value", value}}, String());
    ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
    EXPECT_EQ(Parse(r.GetValue()).Header("X-Value"), value);
  }

  // Address does not encode the path, and the last path already holds percent escapes, which must
  // arrive without being decoded.
  const String paths[] = {"/echo?q=a\"b", "/echo?q=C:\\new\\x", "/echo?q=\"\"\"", "/echo?q=%22%5C&r='x'"};
  for (const String& path : paths)
  {
    const Result<Response> r = SendHttpRequestSync(Address(path), METHOD::GET, {}, String());
    ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
    EXPECT_EQ(Parse(r.GetValue()).path, path);
  }
}

// Every case must fail at once with ILLEGAL_ARGUMENT and a message that names the faulty part; the
// empty script list at the end shows that no Python ran for any of them.
TEST_F(HttpTest, ValuesTheLibraryWouldRefuseAreRefusedBeforeAnyScript)
{
  struct Case
  {
    const char* what;
    String url;
    BaseArray<Header> headers;
    const char* field;   // a word the message must hold
  };
  Case cases[] = {
    {"line break in url", Address("/echo\nHost: evil"), {}, "url"},
    {"non-ASCII url", Address("/\xc3\xa9"), {}, "url"},
    {"blank in url", Address("/a b"), {}, "url"},
    {"file url", "file:///etc/passwd", {}, "url"},
    {"empty url", String(), {}, "url"},
    {"line break in value", Address("/"), {{"X-A", "a\r\nX-Injected: 1"}}, "value"},
    {"value outside Latin-1", Address("/"), {{"X-A", "\xe2\x82\xac"}}, "value"},
    {"value not UTF-8", Address("/"), {{"X-A", "\xff"}}, "value"},
    {"empty name", Address("/"), {{"", "v"}}, "name"},
    {"colon in name", Address("/"), {{"X-A: b", "v"}}, "name"},
    {"line break in name", Address("/"), {{"X-A\n", "v"}}, "name"},
    {"non-ASCII name", Address("/"), {{"X-\xc3\xa9", "v"}}, "name"},
  };
  for (Case& c : cases)
  {
    // The body holds a line break on purpose: only the URL and header fields are validated, not
    // the body.
    const Result<Int32> r = SendHttpRequest(c.url, METHOD::POST, c.headers, "body may be \n anything", {});
    ASSERT_TRUE(r.IsError()) << c.what;
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT) << c.what;
    EXPECT_NE(r.GetError().GetText().find(c.field), String::npos) << c.what << ": " << r.GetError().GetText();
  }
  // A METHOD value outside the supported ones is refused in the same way.
  const Result<Int32> method = SendHttpRequest(Address("/"), static_cast<METHOD>(7), {}, String(), {});
  ASSERT_TRUE(method.IsError());
  EXPECT_EQ(method.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
  EXPECT_TRUE(host::GetPythonScripts().empty());
}

TEST_F(HttpTest, WithoutAHandlerSynchronousRequestsUseIdZeroAndAsynchronousOnesAreRefused)
{
  // With no handler registered, a synchronous request uses id 0, and its response stays readable
  // through ReadResponse(0) afterwards.
  const Result<Int32> sync = SendHttpRequest(Address("/status/201"), METHOD::GET, {}, String(), {});
  ASSERT_TRUE(sync.IsOk()) << sync.GetError().GetText();
  EXPECT_EQ(sync.GetValue(), 0);
  EXPECT_EQ(ReadResponse(0).GetValue().statusCode, 201);
  // Its event is posted all the same; with no handler nobody receives it.
  EXPECT_EQ(host::GetPendingCoreEventCount(), 1);

  // Delivering an asynchronous callback needs the handler, so the request is refused with
  // ILLEGAL_STATE. A script count of one shows that only the synchronous request ran a script.
  const Result<Int32> async = SendHttpRequestAsync(Keep("a"), Address("/"), METHOD::GET, {}, String());
  ASSERT_TRUE(async.IsError());
  EXPECT_EQ(async.GetError().GetKind(), ERRORKIND::ILLEGAL_STATE);
  EXPECT_EQ(host::GetPythonScripts().size(), 1u);
}

TEST_F(HttpTest, AsynchronousResponsesReachTheirCallbacksThroughTheEventPump)
{
  // With the handler registered, ids come from its callback table, starting at 1.
  ASSERT_TRUE(RegisterHttpResponseHandler());
  const Result<Int32> first = SendHttpRequestAsync(Keep("first"), Address("/echo?n=1"), METHOD::GET, {}, String());
  const Result<Int32> second =
    SendHttpRequestAsync(Keep("second"), Address("/status/404"), METHOD::POST, {}, String("x"));
  ASSERT_TRUE(first.IsOk() && second.IsOk());
  // Both requests are still waiting, so the ids count up from 1 in send order.
  EXPECT_EQ(first.GetValue(), 1);
  EXPECT_EQ(second.GetValue(), 2);
  // Responses travel as core events, so no callback runs until this thread processes them, however
  // quickly the server answers.
  EXPECT_TRUE(responses.empty()) << "callbacks wait for the pump";
  PumpUntil(2);
  // The order in which the two responses arrive is not fixed, so each entry is checked by its
  // name.
  for (const auto& [name, r] : responses)
  {
    ASSERT_TRUE(r.IsOk()) << name << ": " << r.GetError().GetText();
    if (name == "first")
    {
      EXPECT_EQ(Parse(r.GetValue()).path, "/echo?n=1");
    }
    else
    {
      EXPECT_EQ(r.GetValue().statusCode, 404);
    }
  }
  // The handler logs each delivery by request id.
  EXPECT_TRUE(host::Diagnostics().Contains("Received response for request ID 1"));
}

TEST_F(HttpTest, ACallbackMaySendTheNextRequest)
{
  ASSERT_TRUE(RegisterHttpResponseHandler());
  // Declared outside the lambda so that the by-reference capture still finds it when the pump
  // calls the first callback.
  ResponseCallback next = Keep("second");
  ASSERT_TRUE(SendHttpRequestAsync(
                [&](const Result<Response>& r) {
                  responses.emplace_back("first", r);
                  EXPECT_TRUE(SendHttpRequestAsync(next, Address("/echo?n=2"), METHOD::GET, {}, String()).IsOk());
                },
                Address("/echo?n=1"), METHOD::GET, {}, String())
                .IsOk());
  PumpUntil(2);
  // Index 1 must be the chained request, because it can only be sent once the first callback has
  // run.
  EXPECT_EQ(Parse(responses[1].second.GetValue()).path, "/echo?n=2");
}

TEST_F(HttpTest, AReusedIdNeverGetsAnEarlierRequestsResponse)
{
  ASSERT_TRUE(RegisterHttpResponseHandler());
  // A synchronous request takes id 1 and frees it again, leaving its response and its event behind.
  const Result<Response> sync = SendHttpRequestSync(Address("/echo?old"), METHOD::GET, {}, String());
  ASSERT_TRUE(sync.IsOk());
  // The synchronous request's core event is still queued when id 1 is handed out again.
  EXPECT_EQ(host::GetPendingCoreEventCount(), 1);

  const Result<Int32> id = SendHttpRequestAsync(Keep("new"), Address("/status/418"), METHOD::GET, {}, String());
  ASSERT_TRUE(id.IsOk());
  // The freed id 1 is reused, so the stale event queued for the old id 1 must not be delivered to
  // this callback.
  EXPECT_EQ(id.GetValue(), 1);
  PumpUntil(1);
  // Give a second, wrong delivery the chance to show.
  host::WaitForCoreEvent(std::chrono::milliseconds(100));
  host::ProcessCoreEvents();
  // Exactly one delivery, and it must carry the 418 of the new request, not the echo of the old
  // one.
  ASSERT_EQ(responses.size(), 1u);
  ASSERT_TRUE(responses[0].second.IsOk()) << responses[0].second.GetError().GetText();
  EXPECT_EQ(responses[0].second.GetValue().statusCode, 418);
}

TEST_F(HttpTest, RequestIdsFollowTheLargestWaitingId)
{
  ASSERT_TRUE(RegisterHttpResponseHandler());
  ResponseHandler* handler = GetHttpResponseHandler();
  ASSERT_NE(handler, nullptr);
  // Each new id is one more than the largest id still waiting. With 1, 2 and 3 waiting, removing 2
  // leaves 3 as the largest, so the next id is 4; after 4 and 3 are removed, 1 is the largest, so
  // the next id is 2.
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 1);
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 2);
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 3);
  RemoveResponseCallback(handler, 2);
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 4);
  RemoveResponseCallback(handler, 4);
  RemoveResponseCallback(handler, 3);
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 2);

  // A script that cannot run frees its id again.
  host::SetVirtualMachineMissing(true);
  // The send takes id 3 and fails because the virtual machine is missing; the id must be released
  // again, so the next AddCallback also returns 3.
  EXPECT_TRUE(SendHttpRequestAsync(Keep("x"), Address("/"), METHOD::GET, {}, String()).IsError());
  host::SetVirtualMachineMissing(false);
  EXPECT_EQ(handler->AddCallback({}).GetValue(), 3);
}

TEST_F(HttpTest, TheHandlerIgnoresOtherEventsAndReportsStrangeOnes)
{
  ASSERT_TRUE(RegisterHttpResponseHandler());
  ResponseHandler* handler = GetHttpResponseHandler();
  BaseContainer msg(1);
  // A request id that has no registered callback.
  msg.SetInt64(BFM_CORE_PAR1, 42);
  // An event of another id is accepted without any console output.
  EXPECT_TRUE(handler->CoreMessage(1234, msg));
  EXPECT_TRUE(host::Console().GetLines().empty());
  // An HTTP response event whose id has no callback is still accepted, but it prints one console
  // line naming the id.
  EXPECT_TRUE(handler->CoreMessage(ID_OGX_HTTP_RESPONSE_EVENT, msg));
  EXPECT_EQ(host::Console().GetLines(), (std::vector<String>{"Strange, no callback found for request ID 42"}));

  // Registering the handler leaves exactly one entry: a message plug-in with an empty name and
  // info 0.
  const std::vector<host::RegistrationCall> log = host::GetRegistrationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, ID_OGX_HTTP_RESPONSE_HANDLER);
  EXPECT_EQ(log[0].type, PLUGINTYPE::MESSAGE);
  EXPECT_EQ(log[0].name, "");
  EXPECT_EQ(log[0].info, 0);
  // Once the host has let go of it, the handler is gone for the module too.
  host::ResetPlugins();
  EXPECT_EQ(GetHttpResponseHandler(), nullptr);
}

TEST_F(HttpTest, ReadResponseNamesWhatIsMissing)
{
  // With no request container in the world container, the error names the main container; once an
  // empty one exists, the error names the missing per-request id instead.
  const Result<Response> none = ReadResponse(5);
  ASSERT_TRUE(none.IsError());
  EXPECT_EQ(none.GetError().GetText(), "Could not find main request container!");
  GetWorldContainerInstance()->SetContainer(ID_OGX_HTTP_REQUEST_CONTAINER, BaseContainer());
  const Result<Response> missing = ReadResponse(5);
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(missing.GetError().GetText(), "Could not find request container with id 5");
}
} // namespace
