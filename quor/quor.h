// quor: an embedded, single-file database for typed records. This is the one
// header an application includes; everything it declares is in namespace quor.
//
//   #include "quor/quor.h"
//
//   struct User { quor::BaseModel Base{}; std::string Name; int64_t Age = 0; };
//   template <>
//   struct quor::Describe<User> {
//     static quor::RecordDescription Get() {
//       return quor::DescribeRecord<User>("User", quor::Embed(&User::Base),
//                                         quor::Field("Name", &User::Name, "32byte"),
//                                         quor::Field("Age", &User::Age, "8byte"),
//                                         quor::Index("by_age", &User::Age));
//     }
//   };
//
//   quor::Result<quor::DB> db = quor::DB::Open("app.db");
//   quor::Result<quor::Table<User>> users = quor::UseTable<User>(*db, "users");
//   users->Insert(user); users->Find(1); users->Count();
//   users->Query().Where("Age", ">=", 30).OrderBy("Age", true).Limit(10).All();
//
// What it gives:
//   DB, Options, FileSystem        the database file (quor/db.h)
//   Check, CheckProblem, CheckSeverity, CheckProgress
//                                  an integrity check of a file (quor/check.h)
//   Table<T>, UseTable             typed tables (quor/table.h)
//   TypedQuery<T>, QueryValue, QueryOp
//                                  queries of a typed table (quor/query.h)
//   Describe, DescribeRecord, Field, FieldOfKind, Embed, Index, UniqueIndex,
//   ComposeIndex, BaseModel, TimeSeriesModel, RecordDescription, NativeKind
//                                  record descriptions (quor/record_description.h,
//                                  quor/model.h, quor/native_kind.h)
//   ModelInfo, FieldDef, IndexDef  a table's columns and indexes (quor/model.h)
//   SchemaChanges, SchemaRefusal, IndexProgress
//                                  what UseTable changed in a stored table
//                                  (quor/schema_changes.h)
//   Status, Result<T>, Error, Is, OkStatus, QUOR_RETURN_IF_ERROR, and the
//   sentinels ErrDuplicateKey, ErrFieldNotFound, ErrFileLocked, ...
//                                  errors as values (quor/errors.h)
#pragma once

#include "quor/check.h"
#include "quor/db.h"
#include "quor/errors.h"
#include "quor/model.h"
#include "quor/query.h"
#include "quor/record_description.h"
#include "quor/schema_changes.h"
#include "quor/table.h"
