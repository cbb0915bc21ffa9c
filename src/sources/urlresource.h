#pragma once

#include <QUrl>

namespace kwelo {

// Something identified by a URL, fixed at construction.
class UrlResource {
  public:
    virtual ~UrlResource() = default;

    const QUrl& getUrl() const {
        return m_url;
    }
    QString getUrlString() const {
        return m_url.toString();
    }

  protected:
    explicit UrlResource(QUrl url) :
            m_url(std::move(url)) {
    }

  private:
    QUrl m_url;
};

} // namespace kwelo
