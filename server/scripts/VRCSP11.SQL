/* Catalog procedures of the Kestrion stand-in server, for servers of
   version 10 and 11: installed into vrnsystemprocs by cpinstall, which sends each
   batch below (batches end at lines "go"). Every procedure is a thin
   wrapper over the server's built-in body of the same name with the
   prefix vrn$; each is dropped first, so the script can run again. */
print 'Installing the catalog procedures'
go
if object_id('sp_tables') is not null
  drop procedure sp_tables
go
create procedure sp_tables
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null,
  @table_type varchar(255) = null
as
declare @status int
exec @status = vrn$tables @table_name, @table_owner, @table_qualifier, @table_type
return @status
go
if object_id('sp_columns') is not null
  drop procedure sp_columns
go
create procedure sp_columns
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null,
  @column_name varchar(96) = null
as
declare @status int
exec @status = vrn$columns @table_name, @table_owner, @table_qualifier, @column_name
return @status
go
if object_id('sp_statistics') is not null
  drop procedure sp_statistics
go
create procedure sp_statistics
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null,
  @is_unique char(1) = null
as
declare @status int
exec @status = vrn$statistics @table_name, @table_owner, @table_qualifier, @is_unique
return @status
go
if object_id('sp_pkeys') is not null
  drop procedure sp_pkeys
go
create procedure sp_pkeys
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null
as
declare @status int
exec @status = vrn$pkeys @table_name, @table_owner, @table_qualifier
return @status
go
if object_id('sp_fkeys') is not null
  drop procedure sp_fkeys
go
create procedure sp_fkeys
  @pktable_name varchar(96) = null,
  @pktable_owner varchar(96) = null,
  @pktable_qualifier varchar(96) = null,
  @fktable_name varchar(96) = null,
  @fktable_owner varchar(96) = null,
  @fktable_qualifier varchar(96) = null
as
declare @status int
exec @status = vrn$fkeys @pktable_name, @pktable_owner, @pktable_qualifier, @fktable_name, @fktable_owner, @fktable_qualifier
return @status
go
if object_id('sp_special_columns') is not null
  drop procedure sp_special_columns
go
create procedure sp_special_columns
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null,
  @col_type varchar(10) = null
as
declare @status int
exec @status = vrn$special_columns @table_name, @table_owner, @table_qualifier, @col_type
return @status
go
if object_id('sp_sproc_columns') is not null
  drop procedure sp_sproc_columns
go
create procedure sp_sproc_columns
  @procedure_name varchar(96) = null,
  @procedure_owner varchar(96) = null,
  @procedure_qualifier varchar(96) = null,
  @column_name varchar(96) = null
as
declare @status int
exec @status = vrn$sproc_columns @procedure_name, @procedure_owner, @procedure_qualifier, @column_name
return @status
go
if object_id('sp_stored_procedures') is not null
  drop procedure sp_stored_procedures
go
create procedure sp_stored_procedures
  @sp_name varchar(96) = null,
  @sp_owner varchar(96) = null,
  @sp_qualifier varchar(96) = null
as
declare @status int
exec @status = vrn$stored_procedures @sp_name, @sp_owner, @sp_qualifier
return @status
go
if object_id('sp_table_privileges') is not null
  drop procedure sp_table_privileges
go
create procedure sp_table_privileges
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null
as
declare @status int
exec @status = vrn$table_privileges @table_name, @table_owner, @table_qualifier
return @status
go
if object_id('sp_column_privileges') is not null
  drop procedure sp_column_privileges
go
create procedure sp_column_privileges
  @table_name varchar(96) = null,
  @table_owner varchar(96) = null,
  @table_qualifier varchar(96) = null,
  @column_name varchar(96) = null
as
declare @status int
exec @status = vrn$column_privileges @table_name, @table_owner, @table_qualifier, @column_name
return @status
go
if object_id('sp_datatype_info') is not null
  drop procedure sp_datatype_info
go
create procedure sp_datatype_info
  @data_type int = null
as
declare @status int
exec @status = vrn$datatype_info @data_type
return @status
go
print 'The catalog procedures are installed'
go
