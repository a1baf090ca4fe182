// A report-library client that a kill -9 test kills at a random moment: it queues
// numbered events (cost1 and the extension text "n=N", from the first number given)
// as fast as it can while the storage file is saved every 20 ms, and never sends
// (network type 1).
//   report_writer STAT_DIR FIRST_NUMBER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "stat/report/interface/Statistic.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/zv_product_key.h"

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  zvstat::Statistic::set_save_period_for_test(0.02);
  const char* config =
      "<config><server><tcp host=\"127.0.0.1\" port=\"9\"/></server>"
      "<priority><level id=\"0\" report_time=\"0\"/></priority>"
      "<stat><event index=\"1\" key=\"n\" priority=\"0\"/></stat>"
      "<storage_name>stat_storage.xml</storage_name><seq_id_file_name>stat_seq.dat</seq_id_file_name></config>";
  tagZVStatParam p;
  zv_stat_prepare_param(&p);
  p.product_key = kZvProductKey;
  p.product_name = kZvProductName;
  p.stat_dir = argv[1];
  p.config_xml = config;
  p.net_type = 1;
  uint64_t h = 0;
  if (zv_stat_init(&p, &h) != 1)
    return 3;
  for (uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));; ++n) {
    const std::string ext = "n=" + std::to_string(n);
    zv_stat_track_event(h, "n", "", "", n, 0, 0, 0, ext.c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}
