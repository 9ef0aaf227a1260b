// The element-wise functions by variant number, with their derivatives, as the
// unary layer, the linear transposes and the fused networks apply them.
// `params` are the four words of the operation's `UnaryParams`.
#ifndef TAVIK_NN_UNARY_GLSL
#define TAVIK_NN_UNARY_GLSL

const float kInvSqrt2 = 0.70710678118654752;
const float kSqrt2OverPi = 0.79788456080286536;
const float kInvSqrt2Pi = 0.39894228040143268;
const float kGeluCubic = 0.044715;

// Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7); GLSL has no erf.
float erfApprox(float x) {
  const float t = 1.0 / (1.0 + 0.3275911 * abs(x));
  const float poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const float y = 1.0 - poly * exp(-x * x);
  return x < 0.0 ? -y : y;
}

float unaryForward(uint op, uvec4 params, float x) {
  const float alpha = uintBitsToFloat(params.x);
  const float beta = uintBitsToFloat(params.y);
  switch (op) {
    case 0u: return x;
    case 1u: return max(x, 0.0);
    case 2u: return x * x;
    case 3u: return abs(x);
    case 4u: return cos(x);
    case 5u: return sin(x);
    case 6u: return tan(x);
    case 7u: return x > 0.0 ? x : alpha * x;
    case 8u: return acos(x);
    case 9u: return acosh(x);
    case 10u: return asin(x);
    case 11u: return asinh(x);
    case 12u: return atan(x);
    case 13u: return atanh(x);
    case 14u: return ceil(x);
    case 15u: return max(x, 0.0) + min(0.0, alpha * (exp(x / alpha) - 1.0));
    case 16u: return cosh(x);
    case 17u: return x > 0.0 ? x : alpha * (exp(x) - 1.0);
    case 18u: return exp(x);
    case 19u: return floor(x);
    case 20u:
      if (params.x == 0u) return 0.5 * x * (1.0 + erfApprox(x * kInvSqrt2));
      return 0.5 * x * (1.0 + tanh(kSqrt2OverPi * (x + kGeluCubic * x * x * x)));
    case 21u: return clamp(alpha * x + beta, 0.0, 1.0);
    case 22u: return x * clamp(x / 6.0 + 0.5, 0.0, 1.0);
    case 23u: return 1.0 / (1.0 + exp(-x));
    case 24u: return tanh(x);
  }
  return x;
}

// d unaryForward(op, params, x) / dx.
float unaryDerivative(uint op, uvec4 params, float x) {
  const float alpha = uintBitsToFloat(params.x);
  const float beta = uintBitsToFloat(params.y);
  switch (op) {
    case 0u: return 1.0;
    case 1u: return x > 0.0 ? 1.0 : 0.0;
    case 2u: return 2.0 * x;
    case 3u: return sign(x);
    case 4u: return -sin(x);
    case 5u: return cos(x);
    case 6u: {
      const float c = cos(x);
      return 1.0 / (c * c);
    }
    case 7u: return x > 0.0 ? 1.0 : alpha;
    case 8u: return -inversesqrt(1.0 - x * x);
    case 9u: return inversesqrt(x * x - 1.0);
    case 10u: return inversesqrt(1.0 - x * x);
    case 11u: return inversesqrt(x * x + 1.0);
    case 12u: return 1.0 / (1.0 + x * x);
    case 13u: return 1.0 / (1.0 - x * x);
    case 14u: return 0.0;
    case 15u: return x > 0.0 ? 1.0 : exp(x / alpha);
    case 16u: return sinh(x);
    case 17u: return x > 0.0 ? 1.0 : alpha * exp(x);
    case 18u: return exp(x);
    case 19u: return 0.0;
    case 20u: {
      if (params.x == 0u) return 0.5 * (1.0 + erfApprox(x * kInvSqrt2)) + x * kInvSqrt2Pi * exp(-0.5 * x * x);
      const float t = tanh(kSqrt2OverPi * (x + kGeluCubic * x * x * x));
      return 0.5 * (1.0 + t) + 0.5 * x * (1.0 - t * t) * kSqrt2OverPi * (1.0 + 3.0 * kGeluCubic * x * x);
    }
    case 21u: {
      const float y = alpha * x + beta;
      return (y > 0.0 && y < 1.0) ? alpha : 0.0;
    }
    case 22u: return x < -3.0 ? 0.0 : (x > 3.0 ? 1.0 : x / 3.0 + 0.5);
    case 23u: {
      const float s = 1.0 / (1.0 + exp(-x));
      return s * (1.0 - s);
    }
    case 24u: {
      const float t = tanh(x);
      return 1.0 - t * t;
    }
  }
  return 1.0;
}

uvec4 loadUnaryParams(RawBuffer constants) { return rawLoad4(constants, 0u); }

#endif  // TAVIK_NN_UNARY_GLSL
