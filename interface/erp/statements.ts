// Statements sent through the ERP gateway's generic executor "/httperp/departmentExec". The
// gateway binds the ":NAME" parameters; the text must reach it byte for byte.

/** Procurement review list. */
export const procReviewListStatement = [
  'SET NOCOUNT ON',
  'EXEC SHENH_X03',
  ' @SHENHLX=2',
  ',@SHENHID=:SHID',
  ',@JIGID=:JIGID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
].join('\n');

/** Approve one procurement document. */
export const procReviewApproveStatement = [
  'EXEC SHENH_X03',
  ' @SHENHLX=4',
  ',@SHENHID=:SHID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
  ',@SHENHDJBH=:DANJBH',
  ',@SHENHYJ=:SHENHYJ',
].join('\n');

/** The customer-qualification review scheme, sent by its bare name. */
export const custoApproScheme = 'KHZZ_XSJL';

/** One customer's qualification record. */
export const custoApproDetailStatement = [
  'SELECT WANGLDWID,WANGLDWBH,STATE,WANGLDWMC,DIZ,PINYM',
  ',XS,CG,YEWY,FENQ,FENL',
  ',LIANXDZ,FAR,LIANXDH,LIANXSJ,LIANXR,SHOUHR',
  ',SHOUHDZ,SHOUHDH,ZHUANGCSX,FUKFS,SONGHFS,SHUISBH',
  ',KAIHH,KAIHR,KAIHZH,JIANDRQ,JIANDR,XIUGRQ,FORMATTED_ADDRESS,PROVINCE,CITY,DISTRICT,LOCATION',
  ',CSUP_ID,DANGABH',
  ',CAIGWTR,CAIGWTSFZ,CAIGWTXQ',
  ',SHENHER_XSJL,SHENHERQ_XSJL,SHENHERYJ_XSJL',
  ',SHENHER_ZGJL,SHENHERQ_ZGJL,SHENHERYJ_ZGJL',
  ',SHENHER_ZLFZ,SHENHERQ_ZLFZ,SHENHERYJ_ZLFZ',
  ',LIUXBS,BEIZ,SHENGCFW_DX,JINGYFW_DX,FENLBH,FENLMC',
  'FROM INFOWLDW(NOLOCK)',
  "WHERE STATE='H' AND XS='Y'",
  "AND SHENHER_CGJL=''",
  "AND SHENHER_ZGJL=''",
  "AND SHENHER_ZLFZ=''",
  'AND WANGLDWID=:WANGLDWID',
].join('\n');

/** Approve a customer qualification, then raise the ERP reminder. */
export const salesReviewApproveStatement = [
  'DECLARE @RETURN INT,@RETURNMESSAGE VARCHAR(1000)',
  'EXEC SHENH_KHZZ_XSJL ',
  ' @SHENHLX=4',
  ',@SHENHID=:SHID',
  ',@ZHIYID=:ZHIYID',
  ',@ZHIYMC=:USERNAME',
  ',@SHENHDJBH=:DANJBH',
  ',@SHENHYJ=:SHENHYJ',
  ',@RETURN=@RETURN OUTPUT',
  ',@RETURNMESSAGE=@RETURNMESSAGE OUTPUT',
  '',
  'IF @@ERROR = 0 AND @@ROWCOUNT = 1',
  'BEGIN',
  '  EXEC SYS_XIAOXTX_ZHUNB ',
  "   @TIXID='TXZ00000008'",
  '  ,@ZHUJ1=:WANGLDWID',
  '  ,@ZHUJ2=:WANGLDWMC',
  '  ,@ZHUJ3=:KEHSX',
  '  ,@ZHUJ4=:KEHLX',
  '  ,@ZHUJ5=:LIANXR',
  'END',
].join('\n');
