-- The catalogue of modules, kernels and kernel parameters. A kernel belongs
-- to the module whose name, version and type equal its module columns; a
-- parameter to the kernel whose module columns and name equal its module
-- columns and "kernel". The server creates nothing: it expects these tables.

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

-- Every kernel reload looks its parameters up by kernel, in call order.
CREATE INDEX kernel_parameter_by_kernel
    ON kernel_parameter (module, module_version, module_type, kernel, parameter_order);
