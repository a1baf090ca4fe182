/*
 * Checks how TaskCrucialInfo keeps the milestones of a task under its key and packs them into one
 * number for the report. StartTask has to create the entry before SetCrucialBoolInfo has any
 * effect, and StopTask drops it again. GetCrucialBoolInfo answers -1 where nothing is stored,
 * while GetReportResult answers 0. Key 0 never gets an entry.
 */
#include "engine/task_manager/TaskCrucialInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CrucialCase {
  std::vector<CrucialItem> reached;
  int32_t report;
};
// Each item owns one bit, so a report is the sum of those reached: 8 + 4 = 12 for the two origin
// items, and 16 + 8 + 4 + 2 + 1 = 31 for all five, whatever order they are set in.
const CrucialCase kCrucialCases[] = {
    {{}, 0},
    {{CRUCIAL_INDEX_FOUND}, 16},
    {{CRUCIAL_ORIGIN_ADDED}, 8},
    {{CRUCIAL_ORIGIN_PIPE_OPENED}, 4},
    {{CRUCIAL_OTHER_ADDED}, 2},
    {{CRUCIAL_OTHER_PIPE_OPENED}, 1},
    {{CRUCIAL_ORIGIN_ADDED, CRUCIAL_ORIGIN_PIPE_OPENED}, 12},
    {{CRUCIAL_ORIGIN_ADDED, CRUCIAL_ORIGIN_PIPE_OPENED, CRUCIAL_INDEX_FOUND, CRUCIAL_OTHER_ADDED,
      CRUCIAL_OTHER_PIPE_OPENED},
     31},
};

TEST(TaskCrucialInfo, ReportBits) {
  for (const CrucialCase& c : kCrucialCases) {
    TaskCrucialInfo info;
    info.StartTask(7);
    for (CrucialItem item : c.reached) info.SetCrucialBoolInfo(7, item, true);
    EXPECT_EQ(info.GetReportResult(7), c.report) << c.report;
  }
}

TEST(TaskCrucialInfo, OnlyValuesOfExactlyTrueCount) {
  TaskCrucialInfo info;
  info.StartTask(7);
  // A stored false reads back as 0, which differs from the -1 of an item that was not set. Neither
  // adds a bit.
  info.SetCrucialBoolInfo(7, CRUCIAL_INDEX_FOUND, false);
  EXPECT_EQ(info.GetCrucialBoolInfo(7, CRUCIAL_INDEX_FOUND), 0);
  EXPECT_EQ(info.GetCrucialBoolInfo(7, CRUCIAL_ORIGIN_ADDED), -1);
  EXPECT_EQ(info.GetReportResult(7), 0);
}

TEST(TaskCrucialInfo, KeysWithoutEntryAndKeyZero) {
  TaskCrucialInfo info;
  info.SetCrucialBoolInfo(5, CRUCIAL_ORIGIN_ADDED, true);  // before StartTask: nothing
  EXPECT_EQ(info.GetCrucialBoolInfo(5, CRUCIAL_ORIGIN_ADDED), -1);
  info.StartTask(0);
  info.SetCrucialBoolInfo(0, CRUCIAL_ORIGIN_ADDED, true);
  EXPECT_EQ(info.GetCrucialBoolInfo(0, CRUCIAL_ORIGIN_ADDED), -1);
  EXPECT_EQ(info.GetReportResult(0), 0);
  info.StopTask(0);
  info.StopTask(99);
}

TEST(TaskCrucialInfo, TasksStayApartThroughTheCache) {
  TaskCrucialInfo info;
  info.StartTask(1);
  info.StartTask(2);
  // The keys alternate so that an entry cached for one task cannot pass for the other's: task 1
  // collects 8 + 16 = 24 and task 2 only 2.
  info.SetCrucialBoolInfo(1, CRUCIAL_ORIGIN_ADDED, true);
  info.SetCrucialBoolInfo(2, CRUCIAL_OTHER_ADDED, true);
  info.SetCrucialBoolInfo(1, CRUCIAL_INDEX_FOUND, true);
  EXPECT_EQ(info.GetReportResult(1), 24);
  EXPECT_EQ(info.GetReportResult(2), 2);
  info.StartTask(1);  // already present: kept
  EXPECT_EQ(info.GetReportResult(1), 24);
  // Stopping the cached key clears the cache; a new start of it begins empty.
  EXPECT_EQ(info.GetReportResult(2), 2);
  info.StopTask(2);
  EXPECT_EQ(info.GetCrucialBoolInfo(2, CRUCIAL_OTHER_ADDED), -1);
  info.StartTask(2);
  EXPECT_EQ(info.GetReportResult(2), 0);
  EXPECT_EQ(info.GetReportResult(1), 24);
}

}  // namespace
