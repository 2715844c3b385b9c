/*
 * Computes mixer gains from pan, width, balance and fader values. The laws rest on one
 * quarter-cosine curve, EqualPowerPanLeftGain, whose mirror image serves the right side; the mix
 * functions multiply its results by the fader. The overloads with mute and solo flags settle
 * silence first and otherwise pass on to the ungated ones.
 */
#include "usb/NaprilGainLaws.h"

#include <cmath>

namespace Napril
{
const double kTwoPi = M_PI + M_PI;
const double kPiOverTwo = M_PI * 0.5;
const double kOneOverTwoPi = 1.0 / (M_PI + M_PI);
} // namespace Napril

// Maps p from -1 to 1 onto an angle from 0 to 90 degrees: -1 gives 1, 0 gives cos 45° = 0.707 and
// 1 gives 0.
double EqualPowerPanLeftGain(double p)
{
    const double x = p * 0.5 + 0.5;
    // The end points are exact, whatever the cosine of the computed angle gives.
    if (x == 0.0)
        return 1.0;
    if (x == 1.0)
        return 0.0;
    return std::cos(x * Napril::kPiOverTwo);
}

// Negating p turns the cosine into the sine of the same angle, so the squares of left and right
// add up to 1.
double EqualPowerPanRightGain(double p)
{
    return EqualPowerPanLeftGain(-p);
}

void EqualPowerPan(double p, double& left, double& right)
{
    left = EqualPowerPanLeftGain(p);
    right = EqualPowerPanRightGain(p);
}

// Width 1 keeps the sides apart (direct 1, cross 0), 0 gives 0.707 for both and -1 exchanges the
// sides.
void EqualPowerWidth(double w, double& direct, double& cross)
{
    direct = EqualPowerPanRightGain(w);
    cross = EqualPowerPanLeftGain(w);
}

// Only the side turned away from is lowered: b = 0.5 gives left 0.707 and right 1, and at 0 both
// are exactly 1.
void EqualPowerBalance(double b, double& left, double& right)
{
    if (b >= 0.0)
    {
        left = EqualPowerPanLeftGain(2.0 * b - 1.0);
        right = 1.0;
    }
    else // also a balance that is not a number
    {
        left = 1.0;
        right = EqualPowerPanRightGain(2.0 * b + 1.0);
    }
}

double ComputeFader(bool mute, bool solo, bool soloActive, double fader)
{
    if (mute || (soloActive && !solo))
        return 0.0;
    // Also turns a negative zero into plain zero.
    return fader == 0.0 ? 0.0 : fader;
}

void EqualPowerMonoMixGains(double fader, double pan, double& left, double& right)
{
    left = fader * EqualPowerPanLeftGain(pan);
    right = fader * EqualPowerPanRightGain(pan);
}

void EqualPowerMonoMixGains(bool mute, bool solo, bool soloActive, double fader, double pan, double& left,
                            double& right)
{
    // Mute wins over solo. A zero fader is caught here so that the gains are plain zeros whatever
    // the pan.
    if (mute || (soloActive && !solo) || fader == 0.0)
    {
        left = right = 0.0;
        return;
    }
    EqualPowerMonoMixGains(fader, pan, left, right);
}

void EqualPowerStereoMixBalanceGains(double fader, double balance, double& ll, double& rr, double& lr,
                                     double& rl)
{
    EqualPowerBalance(balance, ll, rr);
    ll *= fader;
    rr *= fader;
    lr = rl = 0.0;
}

void EqualPowerStereoMixWidthGains(double fader, double width, double& ll, double& rr, double& lr, double& rl)
{
    double direct, cross;
    EqualPowerWidth(width, direct, cross);
    ll = rr = fader * direct;
    lr = rl = fader * cross;
}

void EqualPowerStereoMixGains(double fader, bool useBalance, double balance, double width, double& ll,
                              double& rr, double& lr, double& rl)
{
    if (useBalance)
        EqualPowerStereoMixBalanceGains(fader, balance, ll, rr, lr, rl);
    else
        EqualPowerStereoMixWidthGains(fader, width, ll, rr, lr, rl);
}

void EqualPowerStereoMixGains(bool mute, bool solo, bool soloActive, double fader, bool useBalance,
                              double balance, double width, double& ll, double& rr, double& lr, double& rl)
{
    if (mute || (soloActive && !solo) || fader == 0.0)
    {
        ll = rr = lr = rl = 0.0;
        return;
    }
    EqualPowerStereoMixGains(fader, useBalance, balance, width, ll, rr, lr, rl);
}
