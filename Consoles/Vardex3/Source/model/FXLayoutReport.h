#pragma once
// A readable account of an effects model's channel maps and meter frame layout at one sample
// rate and optical bank setting, as the fx-layout tool prints it.
#include <ostream>
#include <string>
#include <vector>

// The model names the tool knows, in report order ("Karvomk3", "Karvomk3Hybrid", ...).
std::vector<std::string> FXLayoutModelNames();

// The report for a model (a name from the list, any case, or its DevType number), a rate in Hz
// and the bank modes of banks A and B (each 0 off, 1 TOSLink, 2 ADAT; both directions). False,
// with the reason in error, for a model, rate or bank mode it does not know.
bool DescribeFXLayout(std::string const& model, std::string const& rate, std::string const& bankA,
                      std::string const& bankB, std::string& report, std::string& error);

// The report of every model at every standard rate and bank setting, one after another.
std::string DescribeAllFXLayouts();

// The tool: fx-layout <model> <rate> <bankA> <bankB>. Returns the exit status: 0 with the report
// on out, 2 with the usage or the reason on err.
int RunFXLayoutTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);
