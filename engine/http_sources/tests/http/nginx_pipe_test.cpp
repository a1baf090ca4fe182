// One HTTP resource and its pipe against a real nginx: ranges on one kept-alive
// connection, a connection limit, open ranges, a server without range support,
// chunked answers, a gzip-labelled stored file, redirects, basic authentication, a
// rate limit and HTTPS. The sink checks every delivered byte against the file.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NginxFixture.h"
#include "PipeThread.h"
#include "SinkFake.h"
#include "SourceTest.h"
#include "TestFiles.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/net/zv_net_reactor.h"

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

namespace {

using http_fakes::GzipOf;
using http_fakes::MakeFile;

const uint64_t kOpen = range::nlength;
const std::string kFile = MakeFile(300000, 3);
const std::string kText = "0123456789abcdefghijklmnopqrstuvwxyz";

enum class Variant { Plain, OneRequestPerConnection, Https };

NginxOptions Options(Variant v) {
  NginxOptions o;
  o.echoModule = NginxFixture::Available(true);
  o.https = v == Variant::Https;
  o.keepaliveRequests = v == Variant::OneRequestPerConnection ? 1 : 100;
  o.accessLogFormat = "$request|$status|$http_range|$body_bytes_sent|$connection";
  NginxLocation files;
  files.path = "/files/";
  NginxLocation noRanges;
  noRanges.path = "/noranges/";
  noRanges.maxRanges = 0;
  NginxLocation gz;
  gz.path = "/gz/";
  gz.labelGzip = true;
  NginxLocation slow;
  slow.path = "/slow/";
  slow.limitRate = "2m";
  NginxLocation secret;
  secret.path = "/secret/";
  secret.user = "user";
  secret.password = "pa55";
  NginxLocation redirect;
  redirect.path = "= /redir";
  redirect.directives = {"return 302 /files/f.bin;"};
  o.locations = {files, noRanges, gz, slow, secret, redirect};
  if (o.echoModule) {
    NginxLocation chunked;
    chunked.path = "= /chunked";
    chunked.directives = {"echo -n " + kText + ";", "echo_flush;", "echo -n " + kText + ";"};
    o.locations.push_back(chunked);
  }
  return o;
}

struct Row {
  const char* name;
  Variant variant;
  std::string path;  // URL path (user and password go into the URL when set)
  std::string served;  // what the sink compares with
  std::vector<range> ranges;
  int32_t code;
  std::vector<range> delivered;
  int connections = -1;  // distinct connections nginx logged (-1: not checked)
  std::string userinfo = {};
  bool notExist = false;
  bool needsEcho = false;
};

std::vector<Row> Rows() {
  std::string both = kText + kText;
  return {
      {"ranges_on_one_connection", Variant::Plain, "/files/f.bin", kFile, {{0, 65536}, {100000, 1000}, {299000, 1000}}, 0,
       {{0, 65536}, {100000, 1000}, {299000, 1000}}, 1},
      // Bodies of several reads, each with a read posted behind the one in flight:
      // the reads end with each body, and the next range goes out on the same
      // connection (a read past the end would wait for bytes that never come).
      {"reads_ahead_end_with_each_body", Variant::Plain, "/files/f.bin", kFile,
       {{0, 150001}, {150001, 149998}, {299999, 1}}, 0, {{0, 300000}}, 1},
      {"one_request_per_connection", Variant::OneRequestPerConnection, "/files/f.bin", kFile, {{0, 1000}, {5000, 1000}}, 0,
       {{0, 1000}, {5000, 1000}}, 2},
      {"open_range_completes", Variant::Plain, "/files/f.bin", kFile, {{250000, kOpen}}, 0, {{250000, 50000}}},
      {"whole_file", Variant::Plain, "/files/f.bin", kFile, {{0, kOpen}}, 0, {{0, 300000}}},
      {"server_without_ranges", Variant::Plain, "/noranges/f.bin", kFile, {{100, 1000}}, HTTP_ERR_RANGE_MISMATCH, {}},
      {"stored_gzip_decoded_for_origin", Variant::Plain, "/gz/f.bin", kFile, {{0, kOpen}}, 0, {{0, 300000}}},
      {"stored_gzip_range_as_sent", Variant::Plain, "/gz/f.bin", GzipOf(kFile), {{10, 100}}, 0, {{10, 100}}},
      {"redirect_followed", Variant::Plain, "/redir", kFile, {{0, 4096}}, 0, {{0, 4096}}},
      {"auth_refused", Variant::Plain, "/secret/f.bin", kFile, {{0, kOpen}}, 0, {}, -1, "", true},
      {"auth_in_url", Variant::Plain, "/secret/f.bin", kFile, {{0, 2000}}, 0, {{0, 2000}}, -1, "user:pa55@"},
      {"rate_limited", Variant::Plain, "/slow/f.bin", kFile, {{0, 200000}}, 0, {{0, 200000}}},
      {"https", Variant::Https, "/files/f.bin", kFile, {{0, 70000}, {200000, 10}}, 0, {{0, 70000}, {200000, 10}}, 1},
      {"chunked_size_from_end", Variant::Plain, "/chunked", both, {{0, kOpen}}, 0, {{0, both.size()}}, -1, "", false, true},
  };
}

class NginxRows : public http_fakes::SourceTest, public ::testing::WithParamInterface<Row> {
 protected:
  void TearDown() override {
    SourceTest::TearDown();
    zv_net_set_tls_extra_ca_file("");
  }
};

TEST_P(NginxRows, Downloads) {
  const Row& row = GetParam();
  if (!NginxFixture::Available(row.needsEcho)) GTEST_SKIP() << "nginx (or its echo module) is not installed";
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/f.bin", kFile));
  ASSERT_TRUE(nginx.AddFile("/noranges/f.bin", kFile));
  ASSERT_TRUE(nginx.AddFile("/gz/f.bin", GzipOf(kFile)));
  ASSERT_TRUE(nginx.AddFile("/slow/f.bin", kFile));
  ASSERT_TRUE(nginx.AddFile("/secret/f.bin", kFile));
  ASSERT_TRUE(nginx.Start(Options(row.variant))) << nginx.ErrorLog();
  if (row.variant == Variant::Https) zv_net_set_tls_extra_ca_file(nginx.CaFile());
  ASSERT_EQ(thread_.Start(), 0);

  http_fakes::SinkFake& sink = NewSink(row.served);
  sink.Script(row.ranges);
  std::string url = nginx.Url(row.path);
  if (!row.userinfo.empty()) url.insert(url.find("//") + 2, row.userinfo);
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(url, uri));
  EXPECT_EQ(OpenSource(uri, RCF_ORIGIN), 0);
  ASSERT_TRUE(sink.WaitForEnd(60)) << "the pipe neither failed nor finished";
  thread_.Run([] {});
  EXPECT_EQ(sink.FailCode(), row.code);
  RangeQueue want;
  for (const range& r : row.delivered) want += r;
  EXPECT_EQ(sink.Delivered().Ranges(), want.Ranges());
  EXPECT_EQ(sink.WrongBytes(), 0u);
  EXPECT_EQ(sink.DeliveredBytes(), want.AllRangeLength());
  bool notExist = false;
  for (const std::string& e : sink.Log()) notExist |= e == "notexist";
  EXPECT_EQ(notExist, row.notExist);
  if (row.connections >= 0) {
    std::vector<std::string> lines = nginx.AccessLines();
    std::set<std::string> connections;
    for (const std::string& l : lines) connections.insert(l.substr(l.rfind('|') + 1));
    EXPECT_EQ(static_cast<int>(connections.size()), row.connections) << nginx.AccessLog();
  }
  // No request ever asked nginx for an offset it cannot take.
  for (const std::string& l : nginx.AccessLines()) EXPECT_EQ(l.find("|416|"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(All, NginxRows, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
