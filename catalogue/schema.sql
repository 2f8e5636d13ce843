-- The catalogue of modules, kernels and kernel parameters. A kernel belongs
-- to the module whose name, version and type equal its module columns; a
-- parameter to the kernel whose module columns and name equal its module
-- columns and "kernel". The server creates no table: it expects these
-- tables, and adds only those of the indexes below that a database lacks.

CREATE TABLE module (
    name        TEXT    NOT NULL DEFAULT '',
    version     TEXT    NOT NULL DEFAULT '',
    type        INTEGER NOT NULL,
    description TEXT    NOT NULL DEFAULT ''
);

CREATE TABLE kernel (
    name           TEXT    NOT NULL DEFAULT '',
    module         TEXT    NOT NULL DEFAULT '',
    module_version TEXT    NOT NULL DEFAULT '',
    module_type    INTEGER NOT NULL,
    description    TEXT    NOT NULL DEFAULT ''
);

CREATE TABLE kernel_parameter (
    module          TEXT    NOT NULL DEFAULT '',
    module_version  TEXT    NOT NULL DEFAULT '',
    module_type     INTEGER NOT NULL,
    kernel          TEXT    NOT NULL DEFAULT '',
    name            TEXT    NOT NULL DEFAULT '',
    description     TEXT    NOT NULL DEFAULT '',
    data_type       INTEGER NOT NULL,
    parameter_type  INTEGER NOT NULL,
    parameter_order INTEGER NOT NULL
);

-- Each kernel and module is looked up, replaced and deleted by its identity,
-- and every kernel reload looks its parameters up by kernel, in call order:
-- with these indexes a write costs the same whatever the size of the tables.
CREATE INDEX module_by_identity ON module (name, version, type);

CREATE INDEX kernel_by_identity ON kernel (module, module_version, module_type, name);

CREATE INDEX kernel_parameter_by_kernel
    ON kernel_parameter (module, module_version, module_type, kernel, parameter_order);
