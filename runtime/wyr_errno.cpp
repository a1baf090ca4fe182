int fw_runtime_anchor = 0;
