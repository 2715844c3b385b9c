#pragma once
// Pan, width and balance laws of the Napril mixer and the cross-point gain sets with mute and
// solo gating. Pan, width and balance run from -1 to +1 and are not clamped; faders are linear.
// Stereo sets come back as (LL, RR, LR, RL).
namespace Napril
{
// The angle constants, formed from the platform's pi.
extern const double kTwoPi;
extern const double kPiOverTwo;
extern const double kOneOverTwoPi;
} // namespace Napril

double EqualPowerPanLeftGain(double p);
double EqualPowerPanRightGain(double p);
void EqualPowerPan(double p, double& left, double& right);
void EqualPowerWidth(double w, double& direct, double& cross);
void EqualPowerBalance(double b, double& left, double& right);
double ComputeFader(bool mute, bool solo, bool soloActive, double fader);
void EqualPowerMonoMixGains(double fader, double pan, double& left, double& right);
void EqualPowerMonoMixGains(bool mute, bool solo, bool soloActive, double fader, double pan, double& left,
                            double& right);
void EqualPowerStereoMixBalanceGains(double fader, double balance, double& ll, double& rr, double& lr,
                                     double& rl);
void EqualPowerStereoMixWidthGains(double fader, double width, double& ll, double& rr, double& lr,
                                   double& rl);
void EqualPowerStereoMixGains(double fader, bool useBalance, double balance, double width, double& ll,
                              double& rr, double& lr, double& rl);
void EqualPowerStereoMixGains(bool mute, bool solo, bool soloActive, double fader, bool useBalance,
                              double balance, double width, double& ll, double& rr, double& lr, double& rl);
