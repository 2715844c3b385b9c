#pragma once
// The DV encoder's forward transforms, in place on 8 x 8 blocks of 16-bit samples (row-major): the
// orthonormal 8-8 DCT (coefficient 0 = sum / 8) and the 2-4-8 DCT, whose rows 0-3 transform the
// sums and rows 4-7 the differences of each field line pair. The inverses are DVInverseDCT88/248.
void DVForwardDCT88(short* block);
void DVForwardDCT248(short* block);
