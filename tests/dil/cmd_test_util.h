// Fixtures of the command-handler and call-state tests: a context record as start-up
// leaves it (with both loops, so that requests to the scan thread and the client timers
// have somewhere to go) and a capture of the daemon's log lines.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "cellard_services.h"
#include "fd_server.h"

namespace cmdtest {

struct Ctx {
    std::unique_ptr<cellard_ctx_t> p = std::make_unique<cellard_ctx_t>();
    // The record's own services: a test changes a seam here only.
    cellard_services_t services = *cellard_default_services();
    Ctx() {
        init_cellard_ctx(p.get());
        p->services = &services;
        EXPECT_EQ(fd_server_init(&p->cmd_server, 30, &p->ctx_mutex), 0);
        EXPECT_EQ(fd_server_init(&p->scan_server, 4, &p->ctx_mutex), 0);
        fd_server_set_server_data(p->cmd_server, p.get());
        fd_server_set_server_data(p->scan_server, p.get());
    }
    ~Ctx() {
        fd_server_close(p->cmd_server);
        fd_server_close(p->scan_server);
        pthread_mutex_unlock(&p->ctx_mutex);
        pthread_mutex_destroy(&p->ctx_mutex);
    }
    cellard_ctx_t* operator->() { return p.get(); }
    cellard_ctx_t* get() { return p.get(); }
    // A command client in use, as the IPC server makes one for a connection.
    cmd_client_t* add_client(int slot, const char* name, int fd = -1) {
        cmd_client_t* c = &p->cmd_client[slot];
        c->in_use = 1;
        c->fd = fd;
        snprintf(c->name, sizeof(c->name), "%s", name);
        c->power_mode = 0;
        fd_server_init_timer(&c->active_timer);
        return c;
    }
};

// The log lines written while it lives (syslog's copy on standard error).
class LogCapture {
  public:
    LogCapture() {
        char tmpl[] = "/tmp/cmd_test_log.XXXXXX";
        fd_ = mkstemp(tmpl);
        path_ = tmpl;
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
        openlog("cmdtest", LOG_PERROR, LOG_USER);
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    ~LogCapture() {
        closelog();
        openlog("cmdtest", 0, LOG_USER);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(fd_);
        unlink(path_.c_str());
    }
    std::string text() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fd_, buf, sizeof(buf), at)) > 0) {
            out.append(buf, size_t(n));
            at += n;
        }
        return out;
    }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

  private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

}  // namespace cmdtest
