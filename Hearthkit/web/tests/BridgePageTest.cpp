// The page side of the bridge in a real page: ids, the shared counter, error-first
// replies, one reply per call, listeners and arguments of the wrong type.
#include <gmock/gmock.h>

#include "fakes/HkWebFixture.h"

// Each test loads a served page in a real controller and drives the page's bridge object with a
// script whose last expression comes back as JSON. Where outgoing calls matter, the script swaps
// postMessage for a recorder and puts the real one back before going on, so the test itself plays
// the host and replies through callbackHandler. Ids and listeners live in the document, so a test
// loads its page first, and the numbers it expects follow from the order of calls in its script.
class BridgePage : public HkWebTest {};

TEST_F(BridgePage, CallIdsShareTheCounterWithListeners) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  // The page's own posts are caught by wrapping postMessage before the calls.
  Json::Value ids = EvalValue(c,
      "var posted = []; var real = window.webkit.messageHandlers.bridge;"
      "var b = WebViewJavascriptBridge;"
      "var orig = real.postMessage.bind(real);"
      "real.postMessage = function (m) { posted.push(m); };"
      "b.callHandler('getUserInfo', function () {});"
      "b.callHandler('getUserInfo');"
      "var l = b.addEventListener('skinChange', function () {});"
      "b.callHandler('x', 1);"
      "real.postMessage = orig;"
      "[posted[0].callbackId, posted[1].callbackId, l, posted[2].callbackId, posted[0].data, posted[2].data,"
      " posted[0].handler, Object.keys(b).sort().join(',')]");
  // The checks below go by position, so anything but an array ends the test here.
  ASSERT_TRUE(ids.isArray()) << Eval(c, "1");
  EXPECT_THAT(ids[0].asString(), testing::MatchesRegex("cb_1_[0-9a-z]{10}"));
  EXPECT_THAT(ids[1].asString(), testing::MatchesRegex("cb_2_[0-9a-z]{10}"));
  // The listener came third, between the second and third posts, so it holds 3 and the next call
  // gets 4. Its id has no underscores; the fixed ten characters at the end still pin the number,
  // as the pattern must match the whole text.
  EXPECT_THAT(ids[2].asString(), testing::MatchesRegex("cb3[0-9a-z]{10}"));
  EXPECT_THAT(ids[3].asString(), testing::MatchesRegex("cb_4_[0-9a-z]{10}"));
  EXPECT_TRUE(ids[4].isNull());  // a function in the data place is the reply function
  EXPECT_EQ(ids[5], 1);
  EXPECT_EQ(ids[6], "getUserInfo");
  // Sorted in the script, so the order in which members are defined does not matter, but one more
  // or one fewer does.
  EXPECT_EQ(ids[7], "addEventListener,callEvent,callHandler,callbackHandler,removeEventListener");
}

// The reply function gets (error, data), once; a second reply for the same id, or one
// for an id never made, does nothing.
TEST_F(BridgePage, RepliesAreErrorFirstAndReachTheirFunctionOnce) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  // The script answers its own call with the id it recorded. 'constructor' and '__proto__' are
  // names that ordinary JavaScript objects inherit, so a plain lookup by id would find something
  // nobody registered.
  Json::Value r = EvalValue(c,
      "var got = []; var real = window.webkit.messageHandlers.bridge; var orig = real.postMessage.bind(real);"
      "var last; real.postMessage = function (m) { last = m; };"
      "var b = WebViewJavascriptBridge;"
      "b.callHandler('h', {x: 1}, function (e, d) { got.push([e, d]); });"
      "real.postMessage = orig;"
      "b.callbackHandler({callbackId: last.callbackId, data: {ok: 1}, error: null});"
      "b.callbackHandler({callbackId: last.callbackId, data: {ok: 2}, error: null});"
      "b.callbackHandler({callbackId: 'cb_99_none', data: {ok: 3}, error: null});"
      "b.callbackHandler({callbackId: '', data: {ok: 4}});"
      "b.callbackHandler(null); b.callbackHandler('text'); b.callbackHandler({callbackId: 'constructor'});"
      "b.callbackHandler({callbackId: '__proto__'});"
      "[got, last.data]");
  ASSERT_TRUE(r.isArray()) << Eval(c, "1");
  // Only {ok: 1} arrives: 2 repeats a used id, 3 has an unknown id and 4 an empty one.
  ASSERT_EQ(r[0].size(), 1u);
  EXPECT_TRUE(r[0][0][0].isNull());
  EXPECT_EQ(r[0][0][1]["ok"], 1);
  EXPECT_EQ(r[1]["x"], 1);
}

TEST_F(BridgePage, ListenersAndWrongArgumentTypes) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  Json::Value r = EvalValue(c,
      "var b = WebViewJavascriptBridge; var seen = [];"
      "var l1 = b.addEventListener('e1', function (ev) { seen.push(['first', ev]); });"
      "var l2 = b.addEventListener('e1', function (ev) { seen.push(['second', ev]); });"
      "var other = b.addEventListener('e2', function (ev) { seen.push(['other', ev]); });"
      "var notFunction = b.addEventListener('e1', 5);"
      "var notName = b.addEventListener(7, function () {});"
      "b.callEvent({eventName: 'e1', event: {n: 1}});"
      "var removedNever = b.removeEventListener('e1', 'cb999never');"
      "var removedNoName = b.removeEventListener('never', l1);"
      "var removedWrongType = b.removeEventListener('e1', 5);"
      "var removed = b.removeEventListener('e1', l1);"
      "b.callEvent({eventName: 'e1', event: {n: 2}});"
      "b.callEvent({eventName: 'none', event: {}}); b.callEvent({}); b.callEvent(null);"
      "b.callEvent({eventName: 'constructor', event: {}}); b.callEvent({eventName: 'toString'});"
      "[seen, typeof notFunction, typeof notName, removedNever, removedNoName, removedWrongType, removed]");
  ASSERT_TRUE(r.isArray()) << Eval(c, "1");
  // Event n=1 reaches both 'e1' listeners in the order they were added, and n=2 only the second,
  // since l1 is gone by then: 2 + 1 = 3.
  ASSERT_EQ(r[0].size(), 3u) << r[0];
  EXPECT_EQ(r[0][0][0], "first");
  EXPECT_EQ(r[0][0][1]["n"], 1);
  EXPECT_EQ(r[0][1][0], "second");
  EXPECT_EQ(r[0][2][0], "second");
  EXPECT_EQ(r[0][2][1]["n"], 2);
  EXPECT_EQ(r[1], "undefined");
  EXPECT_EQ(r[2], "undefined");
  // True for an id that was never given out: the result does not tell whether a listener was
  // removed. False comes from a name without listeners or an id that is not a string.
  EXPECT_EQ(r[3], true);
  EXPECT_EQ(r[4], false);
  EXPECT_EQ(r[5], false);
  EXPECT_EQ(r[6], true);
}

// The state belongs to the document: a reload starts the counter at 1 again.
TEST_F(BridgePage, EachDocumentHasItsOwnState) {
  auto c = Make();
  const std::string url = Serve("page.html", Page());
  ASSERT_TRUE(Load(c, url));
  // The id has the form cb_1_..., so the piece at index 1 after splitting is the counter, as text.
  // Declared with var, the script can run again in the same document.
  const char* probe =
      "var real = window.webkit.messageHandlers.bridge; var orig = real.postMessage.bind(real); var id;"
      "real.postMessage = function (m) { id = m.callbackId; };"
      "WebViewJavascriptBridge.callHandler('h'); real.postMessage = orig; id.split('_')[1]";
  EXPECT_EQ(EvalValue(c, probe), "1");
  EXPECT_EQ(EvalValue(c, probe), "2");
  ASSERT_TRUE(Load(c, url));
  EXPECT_EQ(EvalValue(c, probe), "1");
  // No page script can reach the token the bridge took.
  EXPECT_EQ(EvalValue(c, "typeof window.__hkBridgeToken"), "undefined");
}
