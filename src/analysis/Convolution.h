#pragma once
// FFT convolution and the two ways of turning a recording into an impulse response:
// sweep deconvolution with the inverse filter, and circular MLS cross-correlation.
//
// Both analyses want only count lags of a convolution, not all of it: they transform the
// kernel once (KernelSpectrum, at the transform size that makes those lags cheapest) and
// run the signal through it block by block (overlap-save), writing each block's lags
// straight into the result.
//
// Results are new arrays from hookedAlloc; the caller releases them with hookedFree.
// A null result means the arguments were invalid (lengths of 0 or below, null
// arrays, zero energy or amplitude, sizes beyond an int) or memory ran out; nothing
// stays allocated then.
#include <cstdint>
#include <functional>

struct SweepGenerator;

// out = a * b bin by bin, for packed spectra of n floats (DC and Nyquist real).
// out must not alias a or b.
void spectrumMultiply (const float* a, const float* b, float* out, int n);

// Full linear convolution (signalLength + kernelLength - 1 floats, stored in outLength)
// by overlap-add in blocks of the kernel's size rounded up to a power of two.
float* fftConvolve (const float* kernel, int kernelLength, const float* signal, int signalLength,
                    int& outLength);

// A kernel's packed spectrum, times a scale, at fftSize points; made once and read by every
// convolution with it (from any number of threads: nothing in it changes after it is
// made, and its transform size's twiddle table is cached by then).
struct KernelSpectrum
{
    float* spectrum = nullptr;   // fftSize floats from hookedAlloc
    int kernelLength = 0;
    int fftSize = 0;
    int count = 0;               // the number of lags it was sized for
};

// The spectrum of kernel * scale for convolutions that keep count lags. The transform size
// is the power of two for which (blocks needed) x (cost of a transform pair) is smallest.
// False (out untouched) for invalid arguments or when memory runs out.
bool makeKernelSpectrum (const float* kernel, int kernelLength, int count, float scale, KernelSpectrum& out);

// Frees the spectrum; k is empty afterwards.
void releaseKernelSpectrum (KernelSpectrum& k);

// The inverse filter's spectrum, divided by the energy, for segments of count samples: the
// part of deconvolveSweep that is the same for every segment of a measurement.
bool prepareSweepDeconvolution (const SweepGenerator& sweep, const float* inverse, float energy, int count,
                                KernelSpectrum& out);

// The same, with the inverse filter and its energy made from the sweep here (the filter is
// written into the transform's block, and the transform's table is built meanwhile on a
// second thread); equal to the above with sweep.makeInverse() and a float energy.
bool prepareSweepDeconvolution (const SweepGenerator& sweep, int count, KernelSpectrum& out);

// The same in two steps, for a caller with other work to do while the spectrum is
// transformed: begin makes everything but the transform (out has its final sizes, its
// block holds the scaled filter; release it with releaseKernelSpectrum whatever follows),
// finish transforms the block in place (false if that fails; the block is then unusable).
bool beginSweepDeconvolution (const SweepGenerator& sweep, int count, KernelSpectrum& out);
bool finishSweepDeconvolution (const KernelSpectrum& begun);

// deconvolveSweep with a prepared inverse filter; count must be the one it was prepared for.
float* deconvolveSweep (const KernelSpectrum& preparedInverse, const int16_t* segment, int count);

// The same for the segment of one channel of an interleaved recording, read as it is
// transformed instead of copied out first: segment sample k is recording[(first + k) * stride]
// where 0 <= first + k < frames, silence elsewhere. recording points to the channel's sample
// of frame 0. spectrumReady, when given, is called once, after the first block is transformed
// and before the spectrum is read: it waits for a spectrum still being finished elsewhere and
// tells whether it was (false gives a null result).
float* deconvolveSweep (const KernelSpectrum& preparedInverse, const int16_t* recording, int stride, long long frames,
                        long long first, int count, const std::function<bool()>& spectrumReady = {});

// count floats: the segment (16-bit, full scale 32767) convolved with the inverse filter
// (sweep.numSamples() floats), lags 0 .. count-1 after the sweep's alignment lag,
// divided by energy. A segment equal to the sweep gives about 1.0 at index 0.
float* deconvolveSweep (const SweepGenerator& sweep, const float* inverse, float energy,
                        const int16_t* segment, int count);

// deconvolveSweep of a segment of floats at full scale 1.0 (a 16-bit segment over 32767).
float* deconvolveSweepFloats (const KernelSpectrum& preparedInverse, const float* segment, int count);

// L floats: the periods summed, circularly cross-correlated with one period of the
// sequence (+-a), divided by a, L and periods. Exact repetitions give 1 at 0, -1/L elsewhere.
float* correlateMls (const int16_t* sequence, int L, const int16_t* recording, int periods);

// The same for a recording of floats on the 16-bit scale (float resolution).
float* correlateMlsFloats (const int16_t* sequence, int L, const float* recording, int periods);

// Largest absolute value over count arrays of length floats; 0 when there is none.
// Null arrays are skipped.
float peakAbs (const float* const* arrays, int length, int count);

// Copies count floats; source and destination may overlap.
void moveFloats (const float* source, float* destination, int count);

// data[i] *= factor for count floats.
void scaleFloats (float* data, int count, float factor);
