#pragma once
// A site of its own on the test services' PostgreSQL server: a schema made
// for the test and dropped after it (one site per schema, so one site lock
// per test), and a connection of the test's own for what the program never
// does (making schemas, setting a row's clock back).
#include "core/ledger/PgLedger.h"
#include "platform/odbc/TestServices.h"

#include <libpq-fe.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace mv::test {

// `value` quoted for a libpq connection string.
inline std::string PgQuoted(const std::string& value) {
    std::string out = "'";
    for (const char ch : value) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "'";
}

class TPgAdmin {
public:
    explicit TPgAdmin(const std::string& conninfo) : FConn(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
        PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
    }
    ~TPgAdmin() { PQfinish(FConn); }
    TPgAdmin(const TPgAdmin&) = delete;
    TPgAdmin& operator=(const TPgAdmin&) = delete;

    // The first value of the statement's result ("" when it has none).
    std::string Value(const std::string& sql) {
        PGresult* r = PQexec(FConn, sql.c_str());
        const auto status = PQresultStatus(r);
        std::string out;
        if (status == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(sql + ": " + error);
        return out;
    }
    PGconn* Raw() const { return FConn; }

private:
    PGconn* FConn;
};

class TPgTestSite {
public:
    TPgTestSite() {
        const TServices& s = TServices::Get();
        Server = "host=" + PgQuoted(s["MV_PG_HOST"]) + " port=" + PgQuoted(s["MV_PG_PORT"]) + " dbname=" +
                 PgQuoted(s["MV_PG_DATABASE"]) + " user=" + PgQuoted(s["MV_PG_USER"]) + " password=" +
                 PgQuoted(s["MV_PG_PASSWORD"]);
        std::random_device device;
        Schema = "t_" + std::to_string(std::mt19937_64(device())() % 1000000000000ULL);
        Admin = std::make_unique<TPgAdmin>(Server);
        Admin->Value("CREATE SCHEMA " + Schema);
        Admin->Value("SET search_path TO " + Schema);
    }
    ~TPgTestSite() {
        try {
            Admin->Value("DROP SCHEMA " + Schema + " CASCADE");
        } catch (const std::exception&) {
        }
    }
    TPgTestSite(const TPgTestSite&) = delete;
    TPgTestSite& operator=(const TPgTestSite&) = delete;

    std::string Conninfo(const std::string& extra = "") const {
        return Server + " options=" + PgQuoted("-csearch_path=" + Schema) + (extra.empty() ? "" : " " + extra);
    }
    TPgLedgerOptions Options(const std::string& name, bool share = false, int poll = 1) const {
        return {Conninfo(), name, share, poll};
    }
    // The server started within the grace: every instance counts as alive
    // until that has passed (a test run right after the server started).
    void PastTheServersStart(int graceSeconds) {
        const double age = std::stod(Admin->Value(
            "SELECT extract(epoch FROM clock_timestamp() - pg_postmaster_start_time())::double precision"));
        if (age < graceSeconds + 0.2)
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((graceSeconds + 0.2 - age) * 1000)));
    }

    std::string Server;
    std::string Schema;
    std::unique_ptr<TPgAdmin> Admin;
};

}  // namespace mv::test
