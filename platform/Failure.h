#pragma once
#include <QString>

#include <stdexcept>
#include <string>

// A run-time failure: what() is the description the error report shows; number is
// the failure's code for the few handlers that look at it.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const QString &description, int number = 0)
        : std::runtime_error(description.toStdString()), number_(number) {}
    explicit Failure(const std::string &description, int number = 0)
        : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

  private:
    int number_;
};
