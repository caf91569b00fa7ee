create procedure p @a int = 1, @b varchar(10) = null output as
begin
  if @a > 0 select @b = convert(varchar, @a) else return 1
  while @a < 3 select @a = @a + 1
  raiserror 50001 "msg"
end
go
exec p 5, @b = @x output
exec @r = p;2 @a = 1
