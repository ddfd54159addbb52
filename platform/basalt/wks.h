#pragma once
// Well-known-structure geometry records: plain points and envelopes of
// doubles, in whatever units the caller's coordinate system has.
#include <algorithm>
#include <cmath>
#include <limits>

struct WKSPoint {
  double X = 0.0;
  double Y = 0.0;
};

struct WKSPointZ {
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;

  WKSPointZ operator+(const WKSPointZ& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  WKSPointZ operator-(const WKSPointZ& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  WKSPointZ operator-() const { return {-X, -Y, -Z}; }
  WKSPointZ operator*(double s) const { return {X * s, Y * s, Z * s}; }
  WKSPointZ operator/(double s) const { return {X / s, Y / s, Z / s}; }
  WKSPointZ& operator+=(const WKSPointZ& o) { return *this = *this + o; }
  WKSPointZ& operator-=(const WKSPointZ& o) { return *this = *this - o; }
  WKSPointZ& operator*=(double s) { return *this = *this * s; }
  // Dot product.
  double operator*(const WKSPointZ& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
  // Cross product.
  WKSPointZ operator%(const WKSPointZ& o) const {
    return {Y * o.Z - Z * o.Y, Z * o.X - X * o.Z, X * o.Y - Y * o.X};
  }
  bool operator==(const WKSPointZ& o) const { return X == o.X && Y == o.Y && Z == o.Z; }

  // Order 1: sum of absolute components; 2: Euclidean length; any other
  // order: the largest absolute component.
  double Norm(int order = 2) const {
    if (order == 2) return std::sqrt(X * X + Y * Y + Z * Z);
    if (order == 1) return std::fabs(X) + std::fabs(Y) + std::fabs(Z);
    return std::max({std::fabs(X), std::fabs(Y), std::fabs(Z)});
  }
  // The vector scaled to length 1; NaN components for the zero vector.
  WKSPointZ Unit() const { return *this / Norm(2); }
};

inline WKSPointZ operator*(double s, const WKSPointZ& p) { return p * s; }

// An envelope is empty while any bound is NaN (the default) or a minimum
// lies above its maximum.
struct WKSEnvelope {
  double XMin = std::numeric_limits<double>::quiet_NaN();
  double YMin = std::numeric_limits<double>::quiet_NaN();
  double XMax = std::numeric_limits<double>::quiet_NaN();
  double YMax = std::numeric_limits<double>::quiet_NaN();

  bool IsEmpty() const {
    return std::isnan(XMin) || std::isnan(YMin) || std::isnan(XMax) || std::isnan(YMax) || XMin > XMax ||
           YMin > YMax;
  }
  void SetEmpty() { *this = WKSEnvelope{}; }
  // 0 for an empty envelope.
  double Width() const { return IsEmpty() ? 0.0 : XMax - XMin; }
  double Height() const { return IsEmpty() ? 0.0 : YMax - YMin; }
  WKSPoint LowerLeft() const { return {XMin, YMin}; }
  WKSPoint UpperRight() const { return {XMax, YMax}; }
  WKSPoint Centre() const { return {(XMin + XMax) / 2, (YMin + YMax) / 2}; }

  // Grows the envelope to hold the point; an empty envelope becomes the point.
  void AddPoint(double x, double y) {
    if (IsEmpty()) {
      XMin = XMax = x;
      YMin = YMax = y;
      return;
    }
    XMin = std::min(XMin, x);
    XMax = std::max(XMax, x);
    YMin = std::min(YMin, y);
    YMax = std::max(YMax, y);
  }
  void AddPoint(const WKSPoint& p) { AddPoint(p.X, p.Y); }
  void Union(const WKSEnvelope& o) {
    if (o.IsEmpty()) return;
    AddPoint(o.XMin, o.YMin);
    AddPoint(o.XMax, o.YMax);
  }

  // As a ratio, the width and height are scaled by dx and dy about the
  // centre; otherwise dx and dy are added on each side. Empty stays empty.
  void Expand(double dx, double dy, bool asRatio = false) {
    if (IsEmpty()) return;
    if (asRatio) {
      double cx = (XMin + XMax) / 2, cy = (YMin + YMax) / 2;
      double hw = (XMax - XMin) * dx / 2, hh = (YMax - YMin) * dy / 2;
      XMin = cx - hw;
      XMax = cx + hw;
      YMin = cy - hh;
      YMax = cy + hh;
    } else {
      XMin -= dx;
      XMax += dx;
      YMin -= dy;
      YMax += dy;
    }
  }

  bool Contains(double x, double y) const {
    return !IsEmpty() && x >= XMin && x <= XMax && y >= YMin && y <= YMax;
  }
  bool Intersects(const WKSEnvelope& o) const {
    return !IsEmpty() && !o.IsEmpty() && o.XMin <= XMax && o.XMax >= XMin && o.YMin <= YMax && o.YMax >= YMin;
  }
};
