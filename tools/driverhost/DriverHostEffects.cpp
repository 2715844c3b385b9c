/*
 * Keeps one unit per attached interface, in attach order, and turns text control lines into calls
 * on it. Attach and AttachMixer append a unit and at once replay the stored generator lines that
 * name its model; Detach removes it. Command picks a unit by model name and optional number, then
 * sets a generator, reads the DSP through its peer or sends front-panel changes.
 * SetStartingGenerators checks its lines with the same Generator method but without a unit, and
 * has to run before the interfaces attach for its lines to reach them.
 */
#include "driverhost/DriverHostEffects.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <strings.h>

#include "SimFXPeer/SimFXPeerDSP.h"
#include "SimModels/SimFxDSPModel.h"

// One attached interface. dsp and peer are either both set (Attach) or both null (AttachMixer).
// The units are built by brace initialisation, so the order of the fields matters.
struct DriverHostEffects::Unit
{
    // Only compared with the key given to Detach, never dereferenced.
    const void* key;
    std::string model;
    SimFxDSPModel* dsp; // the interface's, which lives as long as the unit; null for a register mixer
    std::unique_ptr<SimFXPeerDSP> peer;
    bool mixes;                  // the bus runs the model's mixer
    // Empty when the interface takes no generators; callers test it before they hand the unit to
    // Generator.
    SetGeneratorFn setGenerator; // its inputs' generators, when it mixes
};

namespace
{
// A whole number of up to 32 bits, decimal or 0x-prefixed hexadecimal.
bool Number(const std::string& word, uint32_t& out)
{
    // strtoull would accept a sign and wrap a negative number round, so signs are refused first.
    if (word.empty() || word[0] == '-' || word[0] == '+')
        return false;
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const char* digits = word.c_str() + (hex ? 2 : 0);
    // strtoull also skips leading blanks and takes a sign after the prefix; asking for a digit
    // here refuses "0x-1". A decimal word that starts with a letter passes this test but fails at
    // the end check below.
    if (!std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // The whole word has to be consumed: "12k" fails, and so does a bare "0x", which is read as
    // decimal and stops at the x. 4294967295 is the largest value taken. A leading zero does not
    // mean octal: "010" is 10.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, v);
    return text;
}
} // namespace

// Defined here, where Unit and SimFXPeerDSP are complete types: the unique_ptr members cannot
// delete a Unit that is only declared, as in the header.
DriverHostEffects::DriverHostEffects() = default;
DriverHostEffects::~DriverHostEffects() = default;

void DriverHostEffects::Attach(const void* key, const std::string& model, SimFxDSPModel& dsp, bool mixes)
{
    dsp.SetKeepReceived(false);
    SetGeneratorFn set;
    // The function holds a reference to the model, as the peer does, so Detach has to come before
    // the model is destroyed. Without a running mixer it stays empty and generator commands are
    // refused.
    if (mixes && dsp.MixesAudio())
        set = [&dsp](uint32_t input, const SimMixerGenerator& g) { return dsp.SetGenerator(input, g); };
    fUnits.push_back(std::unique_ptr<Unit>(
        new Unit{key, model, &dsp, std::make_unique<SimFXPeerDSP>(dsp), mixes, std::move(set)}));
    StartGenerators(*fUnits.back());
}

void DriverHostEffects::AttachMixer(const void* key, const std::string& model, SetGeneratorFn setGenerator)
{
    fUnits.push_back(
        std::unique_ptr<Unit>(new Unit{key, model, nullptr, nullptr, true, std::move(setGenerator)}));
    StartGenerators(*fUnits.back());
}

void DriverHostEffects::StartGenerators(Unit& unit)
{
    if (!unit.setGenerator)
        return;
    for (const std::string& line : fStartingGenerators)
    {
        std::istringstream in(line);
        std::string name;
        in >> name;
        if (strcasecmp(name.c_str(), unit.model.c_str()) != 0)
            continue;
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        // The result is dropped: SetStartingGenerators has already parsed these lines, so what can
        // still fail is the unit refusing the input number, and that line then has no effect on
        // this unit.
        std::string answer, error;
        Generator(unit.model, words, &unit, answer, error);
    }
}

bool DriverHostEffects::SetStartingGenerators(const std::vector<std::string>& lines, std::string& error)
{
    for (const std::string& line : lines)
    {
        std::istringstream in(line);
        std::string name;
        in >> name;
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        std::string answer;
        // With no unit, only the form of the line is checked; whether the model has that input
        // shows when an interface attaches.
        if (name.empty() || !Generator(name, words, nullptr, answer, error))
        {
            error = "generator " + line + ": " + (name.empty() ? std::string("no model named") : error);
            return false;
        }
    }
    // Stored only after each line has passed, so a malformed line leaves the earlier list in
    // place. Units already attached are not changed.
    fStartingGenerators = lines;
    return true;
}

bool DriverHostEffects::Generator(const std::string& model, const std::vector<std::string>& words, Unit* unit,
                                  std::string& answer, std::string& error)
{
    const char* usage = "generator MODEL INPUT silence|tone FREQUENCY LEVEL|noise LEVEL";
    uint32_t input = 0;
    if (words.empty() || !Number(words[0], input) || input == 0)
    {
        error = std::string("an input from 1 expected (") + usage + ")";
        return false;
    }
    // Joins the words after the input for the parser: "2 tone 1000 -20" gives "tone 1000 -20 ".
    // The error text below cuts the trailing space off again.
    std::string text;
    for (size_t k = 1; k < words.size(); ++k)
        text += words[k] + " ";
    SimMixerGenerator generator;
    if (!generator.Parse(text.c_str()))
    {
        error = "\"" + text.substr(0, text.empty() ? 0 : text.size() - 1) +
                "\" is not silence, tone FREQUENCY LEVEL or noise LEVEL (LEVEL in dBFS, at most 0)";
        return false;
    }
    // Users count inputs from 1 and the setter from 0, so input 2 is passed as 1; the zero refused
    // above would wrap round here.
    if (unit && !unit->setGenerator(input - 1, generator))
    {
        error = model + " has no input " + std::to_string(input);
        return false;
    }
    answer = "generator " + model + " " + std::to_string(input) + " " + words[1];
    return true;
}

void DriverHostEffects::Detach(const void* key)
{
    // Destroys the unit and its peer. The others keep their order, so a later MODEL#N may name a
    // different interface: after the first of three leaves, the old #2 is #1. An unknown key
    // changes nothing.
    std::erase_if(fUnits, [key](const std::unique_ptr<Unit>& u) { return u->key == key; });
}

bool DriverHostEffects::Command(const std::string& line, std::string& answer, std::string& error)
{
    std::istringstream in(line);
    std::string command, model;
    in >> command;
    // False means that the line is some other command. From here on the answer is true, even for a
    // failure, which is told through error. Neither string is cleared here, so the caller passes
    // both in empty.
    if (command != "panel" && command != "dsp" && command != "generator")
        return false;
    const char* usage = command == "panel" ? "panel MODEL 1|4 ADDRESS VALUE..."
                        : command == "dsp" ? "dsp MODEL ADDRESS"
                                           : "generator MODEL INPUT silence|tone FREQUENCY LEVEL|noise LEVEL";
    std::vector<std::string> words;
    in >> model;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (model.empty())
    {
        error = std::string("no model named (") + usage + ")";
        return true;
    }
    // MODEL#N: the Nth interface of the model in the order they were plugged in, from 1; the model
    // alone: the newest, as unplug takes it (one with an effects DSP for the commands that reach
    // the DSP).
    size_t nth = 0;
    if (const size_t hash = model.find('#'); hash != std::string::npos)
    {
        const std::string digits = model.substr(hash + 1);
        model.erase(hash);
        // The order of the tests matters: at most three characters, all digits, are left when
        // stoul runs, so it cannot throw. "NAME#2" gives the model NAME and 2; "NAME#", "NAME#0"
        // and "#2" are refused.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) == 0 ||
            model.empty())
        {
            error = "\"" + model + "#" + digits + "\" names no interface (MODEL#N counts from 1)";
            return true;
        }
        nth = std::stoul(digits);
    }
    // Filled in attach order. For panel and dsp the units without a DSP are left out before
    // counting, so the same #N can name another unit than it does for generator.
    std::vector<Unit*> matching;
    for (const std::unique_ptr<Unit>& u : fUnits)
        if (strcasecmp(u->model.c_str(), model.c_str()) == 0 && (command == "generator" || u->dsp))
            matching.push_back(u.get());
    // Zero stands for no number given and takes the last match, the newest. With two matches, #2
    // is the second and #3 finds nothing.
    Unit* unit = nth == 0 ? (matching.empty() ? nullptr : matching.back())
                          : (nth <= matching.size() ? matching[nth - 1] : nullptr);
    if (!unit)
    {
        const std::string which = nth == 0 ? model : model + "#" + std::to_string(nth);
        error = command == "generator" ? "no interface " + which + " with a mixer is plugged in"
                                       : "no effects interface " + which + " is plugged in";
        return true;
    }
    if (command == "generator")
    {
        if (!unit->setGenerator)
        {
            error = "the inputs of " + unit->model + " carry no generator";
            return true;
        }
        Generator(unit->model, words, unit, answer, error);
        return true;
    }
    std::vector<uint32_t> numbers;
    for (const std::string& w : words)
    {
        uint32_t v = 0;
        if (!Number(w, v))
        {
            error = "\"" + w + "\" is not a whole number of up to 32 bits (" + usage + ")";
            return true;
        }
        numbers.push_back(v);
    }
    if (command == "dsp")
    {
        if (numbers.size() != 1)
        {
            error = std::string("one address expected (") + usage + ")";
            return true;
        }
        // One look at the DSP: packets arrive on the bus's thread while this answers, and a count
        // read apart from the memory could take in a packet whose values the answer leaves out.
        const SimFXPeerDSP::Look look = unit->peer->LookAt(numbers[0]);
        answer = "dsp " + Hex(numbers[0]) + " size=" + std::to_string(look.entry.size) +
                 " value=" + Hex(look.entry.value) + " packets=" + std::to_string(look.packets) +
                 " c=" + std::to_string(look.counts.oneByte) + " f=" + std::to_string(look.counts.fourByte) +
                 " synchronised=" + (look.synchronised ? "1" : "0") +
                 " reported=" + (look.reportSettled ? "1" : "0");
        return true;
    }
    // The size is tested first, so numbers[0] is read only when it exists.
    if (numbers.size() < 3 || (numbers[0] != 1 && numbers[0] != 4))
    {
        error = std::string("a width of 1 or 4, an address and at least one value expected (") + usage + ")";
        return true;
    }
    const uint32_t width = numbers[0], address = numbers[1];
    const std::vector<uint32_t> values(numbers.begin() + 2, numbers.end());
    // Width and address are not counted: a full row of 255 values comes from 257 numbers.
    if (values.size() > 255)
    {
        error = "a row holds at most 255 values";
        return true;
    }
    // Every value is checked before the first is sent, so a bad one cannot leave a row half
    // applied. With width 1, 255 passes and 256 is refused; the narrowing to uint8_t below
    // therefore loses nothing.
    for (uint32_t v : values)
        if (width == 1 && v > 0xFF)
        {
            error = Hex(v) + " does not fit in one byte";
            return true;
        }
    // The interface drops front-panel changes while the host is not in step with it.
    if (!unit->peer->IsSynchronised())
    {
        error = "the DSP of " + unit->model + " is not synchronised with the host";
        return true;
    }
    // A single value goes out as a single change, two or more as a row from address upwards, each
    // in the width asked for.
    if (values.size() == 1 && width == 1)
        unit->peer->FrontPanelOneByte(address, uint8_t(values[0]));
    else if (values.size() == 1)
        unit->peer->FrontPanelFourByte(address, values[0]);
    else if (width == 1)
        unit->peer->FrontPanelOneByteRow(address, std::vector<uint8_t>(values.begin(), values.end()));
    else
        unit->peer->FrontPanelFourByteRow(address, values);
    answer = "panel " + Hex(address) + " " + std::to_string(values.size()) + " value(s)";
    return true;
}
