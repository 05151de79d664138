/*
 * Asks host:port for one airport's publisher list and reads it with lumo::readPublishers, which
 * also gets whether the GET answered at all and words the error itself.
 */
#include "support/publishers.h"

#include "net/net.h"
#include "server/api.h"

namespace tl {

bool fetchPublishersFor(const std::string& host, int port, const std::string& icao,
                        std::vector<std::string>& publishers, std::string& error) {
  std::string body;
  const bool answered = net::get(host, port, lumo::publishersQuery(icao), body);
  return lumo::readPublishers(answered, body, host, icao, publishers, error);
}

}  // namespace tl
