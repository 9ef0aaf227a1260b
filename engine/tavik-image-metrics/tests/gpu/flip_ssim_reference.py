#!/usr/bin/python3
"""CPU references of the image metrics, written from the published
definitions rather than from our shaders: LDR FLIP (Andersson et al., "FLIP: A
Difference Evaluator for Alternating Images", 2020) with numpy and scipy, and
SSIM from scikit-image.

usage: flip_ssim_reference.py WIDTH HEIGHT PPD REFERENCE TARGET FLIP_OUT SSIM_OUT
REFERENCE and TARGET hold HEIGHT×WIDTH×3 float32 sRGB values in 0..1; the
outputs get HEIGHT×WIDTH float32 maps (FLIP difference, SSIM index)."""
import sys

import numpy as np
from scipy import ndimage
from skimage.metrics import structural_similarity

# sRGB primaries, D65 white: the XYZ of linear (1, 1, 1).
RGB_TO_XYZ = np.array([[10135552 / 24577794, 8788810 / 24577794, 4435075 / 24577794],
                       [2613072 / 12288897, 8788810 / 12288897, 887015 / 12288897],
                       [1425312 / 73733382, 8788810 / 73733382, 70074185 / 73733382]])
WHITE = RGB_TO_XYZ @ np.ones(3)


def srgb_to_linear(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def to_xyz(rgb):
    return rgb @ RGB_TO_XYZ.T


def xyz_to_ycxcz(xyz):
    n = xyz / WHITE
    return np.stack([116 * n[..., 1] - 16, 500 * (n[..., 0] - n[..., 1]), 200 * (n[..., 1] - n[..., 2])], -1)


def ycxcz_to_linear(c):
    y = (c[..., 0] + 16) / 116
    xyz = np.stack([c[..., 1] / 500 + y, y, y - c[..., 2] / 200], -1) * WHITE
    return xyz @ np.linalg.inv(RGB_TO_XYZ).T


def hunt_lab(rgb):
    n = to_xyz(rgb) / WHITE
    d = 6 / 29
    f = np.where(n > d ** 3, np.cbrt(n), n / (3 * d * d) + 4 / 29)
    l = 116 * f[..., 1] - 16
    a = 500 * (f[..., 0] - f[..., 1])
    b = 200 * (f[..., 1] - f[..., 2])
    return np.stack([l, 0.01 * l * a, 0.01 * l * b], -1)


def hyab(x, y):
    d = x - y
    return np.abs(d[..., 0]) + np.hypot(d[..., 1], d[..., 2])


def csf_kernel(ppd, terms):
    """The paper's contrast-sensitivity filter, a sum of a·sqrt(π/b)·exp(−π²r²/b),
    sampled at 1/ppd degrees out to three deviations of its widest Gaussian."""
    radius = int(np.ceil(3 * np.sqrt(0.04 / (2 * np.pi ** 2)) * ppd))
    x = np.arange(-radius, radius + 1) / ppd
    r2 = x[None, :] ** 2 + x[:, None] ** 2
    k = sum(a * np.sqrt(np.pi / b) * np.exp(-np.pi ** 2 * r2 / b) for a, b in terms)
    return k / k.sum()


def feature_kernels(ppd):
    sigma = 0.5 * 0.082 * ppd
    radius = int(np.ceil(3 * sigma))
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    xx, yy = np.meshgrid(x, x)
    g = np.exp(-(xx ** 2 + yy ** 2) / (2 * sigma ** 2))

    def balanced(k):
        return np.where(k > 0, k / k[k > 0].sum(), k / -k[k < 0].sum())

    return balanced(-xx * g), balanced((xx ** 2 / sigma ** 2 - 1) * g)


def magnitude(y, kernel):
    return np.hypot(ndimage.correlate(y, kernel, mode="nearest"), ndimage.correlate(y, kernel.T, mode="nearest"))


def flip(reference, target, ppd):
    qc, qf, pc, pt = 0.7, 0.5, 0.4, 0.95
    filters = [csf_kernel(ppd, [(1, 0.0047)]), csf_kernel(ppd, [(1, 0.0053)]),
               csf_kernel(ppd, [(34.1, 0.04), (13.5, 0.025)])]
    edge, point = feature_kernels(ppd)
    ycxcz = [xyz_to_ycxcz(to_xyz(srgb_to_linear(image))) for image in (reference, target)]
    filtered = []
    for c in ycxcz:
        f = np.stack([ndimage.correlate(c[..., i], filters[i], mode="nearest") for i in range(3)], -1)
        filtered.append(hunt_lab(np.clip(ycxcz_to_linear(f), 0, 1)))
    cmax = hyab(hunt_lab(np.array([0.0, 1.0, 0.0])), hunt_lab(np.array([0.0, 0.0, 1.0]))) ** qc
    color = hyab(filtered[0], filtered[1]) ** qc
    color = np.where(color < pc * cmax, pt / (pc * cmax) * color,
                     pt + (color - pc * cmax) / (cmax - pc * cmax) * (1 - pt))
    y = [(c[..., 0] + 16) / 116 for c in ycxcz]
    feature = np.maximum(np.abs(magnitude(y[0], edge) - magnitude(y[1], edge)),
                         np.abs(magnitude(y[0], point) - magnitude(y[1], point)))
    feature = (feature / np.sqrt(2)) ** qf
    return color ** (1 - feature)


def luma(image):
    return image @ np.array([0.2126, 0.7152, 0.0722])


def main():
    width, height, ppd = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    images = [np.fromfile(p, dtype=np.float32).astype(np.float64).reshape(height, width, 3) for p in sys.argv[4:6]]
    flip(*images, ppd).astype(np.float32).tofile(sys.argv[6])
    _, index = structural_similarity(luma(images[0]), luma(images[1]), gaussian_weights=True, sigma=1.5,
                                     use_sample_covariance=False, data_range=1.0, full=True)
    index.astype(np.float32).tofile(sys.argv[7])


if __name__ == "__main__":
    main()
