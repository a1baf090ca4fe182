// The trial's two requests: the query (may the user try acceleration on this file; the
// answer's trial key) and the commit (spend the trial; the answer's verify text, the
// key of the sub-task's trial resources), and the offline-download submission.
#pragma once

#include <string>

#include "vipchannel/task/VipTransBase.h"

class VipTransTrialQuery : public VipTransBase {
 public:
  using VipTransBase::VipTransBase;
  ~VipTransTrialQuery() override { closeTrans(); }
  const std::string& trialKey() const { return m_trialKey; }

 protected:
  int sendRequest(int sub_index, const char* gcid, const char* cid) override;
  int checkResponse(int sub_index, const char* gcid, const char* cid) override;
  void closeTrans() override;
  void resetTrans() override;
  void statOnReq() override;
  void statOnResult() override;

 private:
  std::string m_btUrl;
  std::string m_trialKey;
  VipChannelStatInfo m_statInfo{};
  VipTrialQueryResult* m_queryResult = nullptr;
};

class VipTransTrialCommit : public VipTransBase {
 public:
  using VipTransBase::VipTransBase;
  ~VipTransTrialCommit() override { closeTrans(); }
  // The query's trial key, set before the first step.
  void setTrialKey(const std::string& key) { m_trialKey = key; }
  const std::string& verifyInfo() const { return m_verifyInfo; }

 protected:
  int sendRequest(int sub_index, const char* gcid, const char* cid) override;
  int checkResponse(int sub_index, const char* gcid, const char* cid) override;
  void closeTrans() override;
  void resetTrans() override;
  void statOnReq() override;
  void statOnResult() override;

 private:
  std::string m_btUrl;
  std::string m_trialKey;
  std::string m_verifyInfo;
  VipChannelStatInfo m_statInfo{};
  VipTrialCommitResult* m_commitResult = nullptr;
};

class VipTransOffline : public VipTransBase {
 public:
  using VipTransBase::VipTransBase;
  ~VipTransOffline() override { closeTrans(); }
  // "[" the selected sub-tasks' file indexes "," separated "]".
  static std::string fileIndexList(const VipTransTask& task);

 protected:
  int sendRequest(int sub_index, const char* gcid, const char* cid) override;
  int checkResponse(int sub_index, const char* gcid, const char* cid) override;
  void closeTrans() override;
  void resetTrans() override;
  void statOnReq() override;
  void statOnResult() override;

 private:
  std::string m_btUrl;
  VipChannelStatInfo m_statInfo{};
  VipOfflineSubmitResult* m_submitResult = nullptr;
};
