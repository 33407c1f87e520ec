#pragma once

#include "rf/rf_analog.h"

namespace rf {

// Appends a row judged against the limits: FAIL below the lower or above the
// upper one. "RF GAIN" rows show all three in hexadecimal.
void txt_rpt_append(RfContext& ui_obj, const std::string& item, long long value, double thres_l = -1000,
                    double thres_h = 1000);

// The RF gain test on the first ten lines of the RF log text; 0 pass, 1 fail.
int rf_gain_test(RfContext& ui_obj, const CaptureResult& lg);
// The TX test on the last twenty lines; 0 pass, 1 fail.
int rf_test_txtest(RfContext& ui_obj, const CaptureResult& lg);
// The RX test on the last twenty lines; 0 pass, 1 fail.
int rf_test_rxtest(RfContext& ui_obj, const CaptureResult& lg);

// Errors that these tests leave to their caller (a missing or short limit
// entry, a text limit, a figure that is no whole number, a line without ":"
// or "=", a FREQ_OFFSET line before any feedback count) are RfItemError.
class RfItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace rf
